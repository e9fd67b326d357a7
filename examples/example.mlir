// Constants of several kinds, a string with an embedded NUL byte, and a
// merge of two chains; one constant is dead and is removed by the pipeline.
module {
  func.func @main() -> (i64, f64, !tfrt.string, i1, ui64, !tfrt.chain) {
    %c0 = "tfrt.new.chain"() : () -> !tfrt.chain
    %c1 = "tfrt.new.chain"() : () -> !tfrt.chain
    %dead = "vond.constant.i32"() {value = 7 : i32} : () -> i32
    %big = "vond.constant.i64"() {value = 5000000000 : i64} : () -> i64
    %half = "vond.constant.f64"() {value = 1.5 : f64} : () -> f64
    %text = "vond.get_string"() {value = "col\00umn"} : () -> !tfrt.string
    %flag = "vond.constant.i1"() {value = true} : () -> i1
    %max = "vond.constant.ui64"() {value = 18446744073709551615 : ui64} : () -> ui64
    %done = "tfrt.merge.chains"(%c0, %c1) : (!tfrt.chain, !tfrt.chain) -> !tfrt.chain
    "tfrt.return"(%big, %half, %text, %flag, %max, %done) : (i64, f64, !tfrt.string, i1, ui64, !tfrt.chain) -> ()
  }
}
