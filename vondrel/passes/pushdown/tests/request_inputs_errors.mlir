// RUN: vondrel-opt %s --split-input-file --pushdown --verify-diagnostics -o /dev/null

// Descriptions of the request's inputs that do not read: the pass fails
// with a message that names the argument and the fault.

// expected-error @+1 {{vondrel.input of argument 0: not a dictionary}}
func.func @main(%t: !vondrel.table {vondrel.input = ["a"]}) -> !vondrel.table {
  "tfrt.return"(%t) : (!vondrel.table) -> ()
}

// -----

// expected-error @+1 {{vondrel.input of argument 0: unknown entry 'colums'}}
func.func @main(%t: !vondrel.table {vondrel.input = {colums = ["a"]}}) -> !vondrel.table {
  "tfrt.return"(%t) : (!vondrel.table) -> ()
}

// -----

// expected-error @+1 {{vondrel.input of argument 1: 'index' is not a list}}
func.func @main(%c: !tfrt.chain, %t: !vondrel.table {vondrel.input = {index = "a"}}) -> !vondrel.table {
  "tfrt.return"(%t) : (!vondrel.table) -> ()
}

// -----

// expected-error @+1 {{vondrel.input of argument 0: a label of 'columns' is no string, integer or unit}}
func.func @main(%t: !vondrel.table {vondrel.input = {columns = [1.5]}}) -> !vondrel.table {
  "tfrt.return"(%t) : (!vondrel.table) -> ()
}

// -----

// expected-error @+1 {{vondrel.input of argument 0: 'column_names' is not a list of strings}}
func.func @main(%t: !vondrel.table {vondrel.input = {column_names = [1, 2]}}) -> !vondrel.table {
  "tfrt.return"(%t) : (!vondrel.table) -> ()
}

// -----

// expected-error @+1 {{vondrel.input of argument 0: only a table or a metadata argument is described}}
func.func @main(%c: !tfrt.chain {vondrel.input = {columns = ["a"]}}) -> !tfrt.chain {
  "tfrt.return"(%c) : (!tfrt.chain) -> ()
}
