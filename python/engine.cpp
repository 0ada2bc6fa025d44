// nkoee._engine: the experiment run in the calling process, for the Python
// package.  The package gives every run a directory of its own and reads the
// files back; this module checks the settings as the command line does and
// runs without the interpreter's lock from the moment its arguments are
// converted to the moment its answer is: a run never waits for Python, so
// threads run experiments side by side and a busy Python thread beside a run
// costs it nothing.  Python watches a run through its RunControl, whose
// update and stop flag are atomic: it reads how far the run is and stops it
// without the run ever taking the lock.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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
#include "experiment/settings_warnings.hpp"
#include "settings/arg_manager.hpp"

namespace py = pybind11;

namespace {

using SettingTexts = std::vector<std::pair<std::string, std::string>>;

// One run as Python sees it while it goes: the update about to run, and a
// request to stop before the next one.  Atomic, so that neither side takes
// a lock; relaxed, since each is one value that orders nothing else.
class RunControl {
 public:
  void Stop() noexcept { stop_.store(true, std::memory_order_relaxed); }
  bool StopAsked() const noexcept { return stop_.load(std::memory_order_relaxed); }
  std::uint64_t Update() const noexcept { return update_.load(std::memory_order_relaxed); }
  void Reach(std::uint64_t update) noexcept { update_.store(update, std::memory_order_relaxed); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> update_{0};
};

// Thrown before an update when Python asked the run to stop; not a Failure,
// so the run's record is left as it is: its directory is Python's, which
// removes it.  Raised in Python as nkoee._engine.Stopped, made when the
// module is loaded.
struct StopRequested {};
PyObject* stopped_type = nullptr;

// A name that is not a setting.
struct UnknownSetting {
  std::string text;
};

// How a call ended, kept while the lock is released and raised as a Python
// exception once it is held again.
struct Outcome {
  PyObject* type = nullptr;  // none: success
  std::string message;
};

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
std::vector<std::string> ApplySettings(NKConfig& config, const SettingTexts& texts) {
  std::vector<std::string> args{"nk-oee"};
  for (const auto& [name, text] : texts) {
    args.push_back("-" + name);
    args.push_back(text);
  }
  kiv::cl::ArgManager manager(args);
  std::ostringstream ignored;
  manager.ProcessConfigOptions(config, ignored, "", "");
  if (manager.HasUnknownArgs()) throw UnknownSetting{"unknown setting among " + manager.Args()[1]};
  return args;
}

// Every setting's value text, SEED the seed used once a run has started.
SettingTexts Values(const NKConfig& config) {
  SettingTexts values;
  for (const auto& group : config.Groups()) {
    for (const kiv::ConfigEntry* entry : group->Entries())
      values.emplace_back(entry->Name(), entry->GetValue());
  }
  return values;
}

// Runs `work` on a configuration of `texts` that passed the settings check,
// catching what the run throws into the outcome.
template <typename Work>
Outcome Guarded(NKConfig& config, const SettingTexts& texts, Work&& work) {
  try {
    const std::vector<std::string> command = ApplySettings(config, texts);
    CheckSettings(config);
    work(command);
    return {};
  } catch (const UnknownSetting& unknown) {
    return {PyExc_TypeError, unknown.text};
  } catch (const StopRequested&) {
    return {stopped_type, "the run was asked to stop"};
  } catch (const kiv::WriteError& failure) {
    return {PyExc_OSError, failure.what()};
  } catch (const kiv::OutOfMemory& failure) {
    // The run's world stays allocated: a failed allocation may have stopped it
    // half-way through an update, and taking it apart goes through its
    // phylogeny's bookkeeping, which allocates and could fail in a destructor.
    return {PyExc_MemoryError, failure.what()};
  } catch (const kiv::InternalError& failure) {
    return {PyExc_RuntimeError, failure.what()};
  } catch (const kiv::Failure& failure) {
    return {PyExc_ValueError, failure.what()};
  } catch (const std::bad_alloc&) {
    return {PyExc_MemoryError, "not enough memory to go on"};
  } catch (const std::exception& error) {
    return {PyExc_RuntimeError, kiv::InternalError(error.what()).what()};
  }
}

void RaiseIfFailed(const Outcome& outcome) {
  if (outcome.type == nullptr) return;
  PyErr_SetString(outcome.type, outcome.message.c_str());
  throw py::error_already_set();
}

// The settings checked as a run checks them, without running: every
// setting's value text and the warnings of the settings.
std::pair<SettingTexts, std::vector<std::string>> Check(const SettingTexts& texts) {
  NKConfig config;
  std::vector<std::string> warnings;
  Outcome outcome;
  {
    const py::gil_scoped_release release;
    outcome = Guarded(config, texts,
                      [&](const std::vector<std::string>&) { warnings = FindSettingWarnings(config); });
  }
  RaiseIfFailed(outcome);
  return {Values(config), warnings};
}

[[noreturn]] void FailFile(const std::string& doing, int error) {
  throw kiv::WriteError("cannot " + doing + ": " + std::strerror(error));
}

// A directory of its own for one run, below `root`, removed with what it
// holds when the run is over; its files are read here too, so that Python
// touches no file of a run (each call that lets go of the interpreter's lock
// costs a switch interval to take it back beside a busy thread).
class RunDirectory {
 public:
  explicit RunDirectory(const std::string& root) {
    std::string pattern = (std::filesystem::path(root) / "nkoee-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) FailFile("make a directory in " + root, errno);
    path_ = pattern;
  }
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;
  // A run that failed has its own failure to report: a directory that cannot
  // be removed then stays.
  ~RunDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& Path() const noexcept { return path_; }

  // Every file in the directory, by name in name order, then the directory
  // is removed; a WriteError when it cannot be.
  std::map<std::string, std::string> TakeFiles() {
    std::map<std::string, std::string> files;
    std::error_code listed;
    const std::filesystem::directory_iterator entries(path_, listed);
    if (listed) FailFile("read " + path_.string(), listed.value());
    for (const auto& entry : entries) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.is_open() || in.bad()) FailFile("read " + entry.path().string(), errno != 0 ? errno : EIO);
      files.emplace(entry.path().filename().string(), std::move(data));
    }
    std::error_code failed;
    std::filesystem::remove_all(path_, failed);
    if (failed) FailFile("remove " + path_.string(), failed.value());
    return files;
  }

 private:
  std::filesystem::path path_;
};

// Runs the experiment in a directory of its own below `temporary_root` under
// `control`; returns the standard output the program would print, every
// setting's value text (SEED the seed used) and the bytes of every file the
// run wrote, by name.  A stop asked through `control` raises Stopped.
py::tuple Run(const SettingTexts& texts, const std::string& temporary_root, RunControl& control) {
  NKConfig config;
  std::ostringstream out;
  std::map<std::string, std::string> files;
  Outcome outcome;
  {
    const py::gil_scoped_release release;
    outcome = Guarded(config, texts, [&](const std::vector<std::string>& command) {
      RunDirectory directory(temporary_root);
      RunOptions options{directory.Path(), [&control](std::uint64_t update) {
                           control.Reach(update);
                           if (control.StopAsked()) throw StopRequested{};
                         }};
      RunExperiment(config, out, command, options);
      files = directory.TakeFiles();
    });
  }
  RaiseIfFailed(outcome);
  py::dict by_name;
  for (const auto& [name, data] : files) by_name[py::str(name)] = py::bytes(data);
  return py::make_tuple(out.str(), Values(config), by_name);
}

}  // namespace

PYBIND11_MODULE(_engine, module) {
  module.doc() = "The nk-oee experiment, run in this process.";
  stopped_type = PyErr_NewExceptionWithDoc(
      "nkoee._engine.Stopped", "A run stopped by RunControl.stop() before its end.", nullptr, nullptr);
  if (stopped_type == nullptr) throw py::error_already_set();
  module.add_object("Stopped", py::reinterpret_borrow<py::object>(stopped_type));
  py::class_<RunControl>(module, "RunControl",
                         "How far a run is, and a request to stop it before its next update; "
                         "neither needs the run to wait.")
      .def(py::init<>())
      .def("stop", &RunControl::Stop, "Asks the run to stop before its next update.")
      .def_property_readonly("stop_asked", &RunControl::StopAsked, "Whether stop() was called.")
      .def_property_readonly("update", &RunControl::Update, "The update the run is at (0 before it starts).");
  module.def("settings", &Settings,
             "Every setting in the order of the configuration file: (name, type, default, description).");
  module.def("version", &kiv::Version, "The version of the engine, as nk-oee --version prints it.");
  module.def("check", &Check, py::arg("settings"),
             "Checks settings as a run does; returns (every setting's value text, the settings' warnings).");
  module.def("run", &Run, py::arg("settings"), py::arg("temporary_root"), py::arg("control"),
             "Runs one experiment in a directory of its own below `temporary_root`; returns "
             "(standard output, settings, {file name: bytes}).");
}
