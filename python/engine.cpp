// nkoee._engine: the experiment run in the calling process, for the Python
// package.  The package gives every run a directory of its own and reads the
// files back; this module checks the settings as the command line does, runs
// without the interpreter's lock so that threads run experiments side by side,
// and takes the lock back every few milliseconds to let Ctrl-C and the
// progress callback in.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <new>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/failure.hpp"
#include "core/version.hpp"
#include "experiment/nk_config.hpp"
#include "experiment/run_experiment.hpp"
#include "experiment/settings_check.hpp"
#include "settings/arg_manager.hpp"

namespace py = pybind11;

namespace {

// What the progress callback or a signal handler raised: the Python error is
// set in the running thread and is raised once the run has unwound.
struct PythonErrorPending {};

[[noreturn]] void Raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw py::error_already_set();
}

// Every setting in the order of the configuration file: name, type name,
// default text, description.
std::vector<std::tuple<std::string, std::string, std::string, std::string>> Settings() {
  const NKConfig config;
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> settings;
  for (const auto& group : config.Groups()) {
    for (const kiv::ConfigEntry* entry : group->Entries()) {
      settings.emplace_back(entry->Name(), entry->TypeName(), entry->DefaultText(), entry->Description());
    }
  }
  return settings;
}

// The settings as the command line gives them, "-NAME TEXT" for each, so
// that a value is refused with the program's own rule and message; returns
// that command line, the one that repeats the run, for its record.
std::vector<std::string> ApplySettings(NKConfig& config,
                                       const std::vector<std::pair<std::string, std::string>>& texts) {
  std::vector<std::string> args{"nk-oee"};
  for (const auto& [name, text] : texts) {
    args.push_back("-" + name);
    args.push_back(text);
  }
  kiv::cl::ArgManager manager(args);
  std::ostringstream ignored;
  manager.ProcessConfigOptions(config, ignored, "", "");
  if (manager.HasUnknownArgs()) throw py::type_error("unknown setting among " + manager.Args()[1]);
  return args;
}

// Calls `progress` (when it is not None) and lets the interpreter handle its
// signals at most once every `interval`, with the interpreter's lock.
class Watcher {
 public:
  Watcher(py::object progress, double interval_seconds)
      : progress_(std::move(progress)),
        interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(interval_seconds))) {}

  void BeforeUpdate(std::uint64_t update) {
    const auto now = std::chrono::steady_clock::now();
    if (update != 0 && now - last_ < interval_) return;
    last_ = now;
    py::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() != 0) throw PythonErrorPending{};
    if (progress_.is_none()) return;
    try {
      progress_(update);
    } catch (py::error_already_set& error) {
      error.restore();
      throw PythonErrorPending{};
    }
  }

 private:
  py::object progress_;
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point last_{};
};

// Runs the experiment with its files in `directory` (which exists); returns
// the standard output the program would print and every setting's value
// text, SEED the seed used.
std::pair<std::string, std::vector<std::pair<std::string, std::string>>> Run(
    const std::vector<std::pair<std::string, std::string>>& texts, const std::string& directory,
    py::object progress, double interval_seconds) {
  NKConfig config;
  std::ostringstream out;
  Watcher watcher(std::move(progress), interval_seconds);
  try {
    const std::vector<std::string> command = ApplySettings(config, texts);
    CheckSettings(config);
    bool python_error = false;
    {
      py::gil_scoped_release release;
      RunOptions options{directory, [&watcher](std::uint64_t update) { watcher.BeforeUpdate(update); }};
      try {
        RunExperiment(config, out, command, options);
      } catch (const PythonErrorPending&) {
        python_error = true;
      }
    }
    if (python_error) throw py::error_already_set();
  } catch (const kiv::WriteError& failure) {
    Raise(PyExc_OSError, failure.what());
  } catch (const kiv::OutOfMemory& failure) {
    // The run's world stays allocated: a failed allocation may have stopped it
    // half-way through an update, and taking it apart goes through its
    // phylogeny's bookkeeping, which allocates and could fail in a destructor.
    Raise(PyExc_MemoryError, failure.what());
  } catch (const kiv::InternalError& failure) {
    Raise(PyExc_RuntimeError, failure.what());
  } catch (const kiv::Failure& failure) {
    Raise(PyExc_ValueError, failure.what());
  } catch (const std::bad_alloc&) {
    Raise(PyExc_MemoryError, "not enough memory to go on");
  }
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& group : config.Groups()) {
    for (const kiv::ConfigEntry* entry : group->Entries())
      values.emplace_back(entry->Name(), entry->GetValue());
  }
  return {out.str(), values};
}

}  // namespace

PYBIND11_MODULE(_engine, module) {
  module.doc() = "The nk-oee experiment, run in this process.";
  module.def("settings", &Settings,
             "Every setting in the order of the configuration file: (name, type, default, description).");
  module.def("version", &kiv::Version, "The version of the engine, as nk-oee --version prints it.");
  module.def("run", &Run, py::arg("settings"), py::arg("directory"), py::arg("progress"),
             py::arg("interval_seconds"),
             "Runs one experiment whose files go to `directory`; returns (standard output, settings).");
}
