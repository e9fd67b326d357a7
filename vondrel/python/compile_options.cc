// VondrelContext, PassOptions, VondrelCompileOptions and ParseVondrelFlags.
#include "vondrel/python/compile_options.h"

#include <pybind11/pybind11.h>

#include "vondrel/driver/vondrel_context.h"
#include "vondrel/python/bindings.h"

namespace vondrel::python {

// Copies `options` whole, then fills the pass settings from the shared entries by value, so a
// later change to an entry from Python does not reach a request already resolved. Every entry must
// be non-null, which SetPassOptions ensures.
VondrelCompileOptions CompileOptionsObject::Resolve() const {
  VondrelCompileOptions resolved = options;
  // `emplace` keeps an element whose key exists, so anything left here would win over the entry of
  // the same name.
  resolved.pass_options.clear();
  for (const auto& [name, entry] : pass_options) resolved.pass_options.emplace(name, *entry);
  return resolved;
}

namespace {

py::dict GetPassOptions(const CompileOptionsObject& self) {
  // A new dict per read; its values share the stored entries.
  py::dict out;
  // The cast hands out the shared pointer: setting `enabled` on a value read here changes the
  // stored entry, while adding a key changes only this dict until it is assigned back.
  for (const auto& [name, entry] : self.pass_options) out[py::str(name)] = py::cast(entry);
  return out;
}

void SetPassOptions(CompileOptionsObject& self, const py::dict& value) {
  // Check everything first, so that a refused dict changes nothing.
  std::map<std::string, std::shared_ptr<PassOptions>> entries;
  for (auto item : value) {
    if (!py::isinstance<py::str>(item.first)) {
      throw py::type_error("pass_options: keys must be str, not " +
                           std::string(py::str(py::type::of(item.first).attr("__name__"))));
    }
    if (!py::isinstance<PassOptions>(item.second)) {
      throw py::type_error("pass_options: values must be PassOptions, not " +
                           std::string(py::str(py::type::of(item.second).attr("__name__"))));
    }
    // A copy per key: one PassOptions given under two names becomes two independent entries, and
    // the caller's object stays detached from both.
    entries[item.first.cast<std::string>()] =
        std::make_shared<PassOptions>(item.second.cast<const PassOptions&>());
  }
  // Views read earlier keep their old entries alive, but changing them no longer affects this
  // object.
  self.pass_options = std::move(entries);
}

}  // namespace

void DefineCompileFunctions(py::module_& m) {
  // Taken as a pointer because pybind11 passes None as null, which the check turns into a
  // TypeError.
  m.def("ParseVondrelFlags", [](const std::string& flags, CompileOptionsObject* options) {
    if (options == nullptr) throw py::type_error("ParseVondrelFlags: options must not be None");
    return ParseVondrelFlags(flags, options->options);
  });
}

void DeclareCompileClasses(py::module_& m) {
  py::class_<VondrelContext>(m, "VondrelContext");
  // The holder must be `shared_ptr`, since GetPassOptions casts shared pointers to Python.
  py::class_<PassOptions, std::shared_ptr<PassOptions>>(m, "PassOptions");
  py::class_<CompileOptionsObject>(m, "VondrelCompileOptions");
}

void BindCompileClasses(py::module_& m) {
  Registered<VondrelContext>(m, "VondrelContext").def(py::init<>());

  Registered<PassOptions, std::shared_ptr<PassOptions>>(m, "PassOptions")
      .def(py::init<>())
      .def_readwrite("enabled", &PassOptions::enabled)
      .def_readwrite("options", &PassOptions::options);

  // Accessor functions reach into the nested `options`, which a plain member pointer cannot do.
  Registered<CompileOptionsObject>(m, "VondrelCompileOptions")
      .def(py::init<>())
      .def_property(
          "target", [](const CompileOptionsObject& self) { return self.options.target; },
          [](CompileOptionsObject& self, std::string target) {
            self.options.target = std::move(target);
          })
      .def_property(
          "_pd_version_under2",
          [](const CompileOptionsObject& self) { return self.options._pd_version_under2; },
          [](CompileOptionsObject& self, bool flag) { self.options._pd_version_under2 = flag; })
      .def_property("pass_options", &GetPassOptions, &SetPassOptions)
      .def_property(
          "program_cache",
          [](const CompileOptionsObject& self) { return self.options.program_cache; },
          [](CompileOptionsObject& self, bool flag) { self.options.program_cache = flag; });
}

}  // namespace vondrel::python
