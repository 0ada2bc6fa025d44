#pragma once
// A text table of keyed columns, one row per update its timing accepts.
//
// Every line is formatted whole and then written to the file at once, so the
// file is complete after each row even if the run ends abruptly.  The file is
// made as OpenOutputFile (output_file.hpp) makes it.  A file that cannot be
// made, or a line that cannot be written (a full disk, the
// file-size limit), is a WriteError, "cannot write <file>: <reason>": a run
// whose output is lost must not look like a success.  The part of a line
// that did reach the file is cut off again, so the file holds complete lines
// only.  The file keeps the SHA-256 of its complete lines as it writes them,
// so that a checkpoint can record what the file held without reading it.
//
// Values print with the stream's default formatting: integers in decimal,
// doubles with six significant digits as %g does; a not-a-number prints as
// the platform prints it (0/0 on x86-64 gives "-nan").
//
// Node columns refer to their node, and `AddVar` columns to their variable,
// by reference: both must outlive the file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sha256.hpp"

namespace kiv {

class DataFile {
 public:
  // A file is created empty, or continued: a resumed run appends its rows to
  // the rows an earlier run wrote, after its header, which is not written
  // again.  A continued file is opened by ContinueAfter, once the run has
  // checked what of the file it keeps: until then it is not touched.
  enum class Opening { kCreate, kContinue };

  DataFile(const std::string& filename, const std::string& line_begin = "",
           const std::string& line_spacer = ",", const std::string& line_end = "\n",
           Opening opening = Opening::kCreate);
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  virtual ~DataFile();

  const std::string& GetFilename() const { return filename_; }
  // The bytes of the file's complete lines.
  std::uint64_t GetLength() const noexcept { return complete_bytes_; }
  // The SHA-256 of the file's complete lines, as 64 hexadecimal digits.
  std::string Digest() const;
  // Makes every line written so far durable (fsync); a WriteError when the
  // system cannot.
  void Sync() const;
  // Opens a continued file (as ContinueOutputFile) and cuts it back to its
  // first `length` bytes, whose digest so far is `prefix`; the next row goes
  // after them.  A WriteError naming the file when it cannot.
  void ContinueAfter(std::uint64_t length, const Sha256& prefix);

  // Each adder returns the new column's index.  `fun` writes the column's
  // value to the stream and nothing else.
  std::size_t Add(std::function<void(std::ostream&)> fun, const std::string& key, const std::string& desc);

  template <typename T>
  std::size_t AddVar(const T& var, const std::string& key, const std::string& desc) {
    return Add([&var](std::ostream& os) { os << var; }, key, desc);
  }

  template <typename T>
  std::size_t AddFun(std::function<T()> fun, const std::string& key, const std::string& desc) {
    return Add([fun = std::move(fun)](std::ostream& os) { os << fun(); }, key, desc);
  }

  // Node columns: before printing, `pull` pulls the node; after printing,
  // `reset` resets it.
  template <typename NODE>
  std::size_t AddCurrent(NODE& node, const std::string& key, const std::string& desc, bool reset = false,
                         bool pull = false) {
    return AddNodeColumn(node, key, desc, reset, pull, [](const NODE& n) { return n.GetCurrent(); });
  }
  template <typename NODE>
  std::size_t AddMean(NODE& node, const std::string& key, const std::string& desc, bool reset = false,
                      bool pull = false) {
    return AddNodeColumn(node, key, desc, reset, pull, [](const NODE& n) { return n.GetMean(); });
  }
  template <typename NODE>
  std::size_t AddMin(NODE& node, const std::string& key, const std::string& desc, bool reset = false,
                     bool pull = false) {
    return AddNodeColumn(node, key, desc, reset, pull, [](const NODE& n) { return n.GetMin(); });
  }
  template <typename NODE>
  std::size_t AddMax(NODE& node, const std::string& key, const std::string& desc, bool reset = false,
                     bool pull = false) {
    return AddNodeColumn(node, key, desc, reset, pull, [](const NODE& n) { return n.GetMax(); });
  }
  // The mean as a fraction of the maximum; 0 when the maximum is 0.
  template <typename NODE>
  std::size_t AddInferiority(NODE& node, const std::string& key, const std::string& desc, bool reset = false,
                             bool pull = false) {
    return AddNodeColumn(node, key, desc, reset, pull, [](const NODE& n) {
      return n.GetMax() == 0 ? 0.0 : n.GetMean() / static_cast<double>(n.GetMax());
    });
  }

  // Rows only for update numbers divisible by `step`.  A step of 0 is an
  // internal error.
  void SetTimingRepeat(std::size_t step);
  // Whether Update(update) writes a row.
  bool IsDue(std::size_t update) const { return timing_fun_(update); }

  virtual void PrintHeaderKeys();
  // One line per column: prefix, index, ": ", description, " (", key, ")".
  virtual void PrintHeaderComment(const std::string& prefix);
  // Writes a row now, whatever the timing.
  virtual void Update();
  // Writes a row (through the virtual `Update()`) when the timing accepts it.
  virtual void Update(std::size_t update);

 private:
  template <typename NODE, typename GET>
  std::size_t AddNodeColumn(NODE& node, const std::string& key, const std::string& desc, bool reset,
                            bool pull, GET get) {
    return Add(
        [&node, reset, pull, get](std::ostream& os) {
          if (pull) node.PullData();
          os << get(node);
          if (reset) node.Reset();
        },
        key, desc);
  }

  // Formats line_begin, `write_column(i)` for each column with spacers
  // between, and line_end, then writes the line.
  template <typename WRITE>
  void WriteLine(WRITE write_column) {
    line_.str("");
    line_ << line_begin_;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) line_ << line_spacer_;
      write_column(i);
    }
    line_ << line_end_;
    WriteOut(line_.view());
  }

  // Writes `text` to the file, all of it or (cutting off what did get
  // written) none of it.
  void WriteOut(std::string_view text);

  std::string filename_;
  bool continued_ = false;
  int fd_ = -1;
  std::uint64_t complete_bytes_ = 0;  // the file's length: its complete lines
  Sha256 digest_;                     // of the complete lines
  std::ostringstream line_;           // the line being formatted
  std::vector<std::function<void(std::ostream&)>> columns_;
  std::vector<std::string> keys_;
  std::vector<std::string> descriptions_;
  std::function<bool(std::size_t)> timing_fun_;
  std::string line_begin_;
  std::string line_spacer_;
  std::string line_end_;
};

}  // namespace kiv
