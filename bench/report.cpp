/*
 * Turns a bench run's JSON document, a Comparison, or both into a single text (a self-contained
 * HTML page, CSV or Markdown) and writes it to a file or stdout. The public writers at the end go
 * through Write, which has ReadDocument check the JSON into plain records, hands them to a text
 * maker and only then opens the output. The readers throw BadDocument, which Write catches and
 * turns into an error string and false. For HTML, Page gathers markup and chart descriptions side
 * by side; the page's own script later matches the two by canvas id.
 */
#include "bench/report.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

#include "bench/stats.h"
#include "platform/output.h"

namespace kelvora::bench {

namespace {

using nlohmann::json;

// Stands for a figure without a value, from a JSON null through to the output. Fixed turns it into
// a blank or a dash and Value turns it back into null, so the arithmetic in between needs no
// separate flag.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Reading the bench document. A field missing or of the wrong type stops
// the report with the field's place in the document.

struct BadDocument {
  // The full message for the user. Write copies it unchanged into the caller's error string, so it
  // has to name the field's place by itself.
  std::string what;
};

// Returns a reference into `object`, so the result lives only as long as that JSON does. An empty
// `where` means the top level, and the message then leaves out the " in ..." part.
const json& Member(const json& object, const char* key, const std::string& where) {
  // The key has to be known to exist before the lookup below: on a const json, operator[] does not
  // insert a missing key, and using it for one is undefined.
  if (!object.is_object() || !object.contains(key))
    throw BadDocument{"the bench document has no \"" + std::string(key) + "\"" + (where.empty() ? "" : " in " + where)};
  return object[key];
}

// For example "runs[0].modes[2]" and "cv" give "runs[0].modes[2].cv"; with an empty `where` the
// key stands alone.
std::string Place(const std::string& where, const char* key) { return (where.empty() ? "" : where + ".") + key; }

// A number, or NaN for null (how a NaN is written in JSON).
double Number(const json& object, const char* key, const std::string& where) {
  const json& v = Member(object, key, where);
  // This test comes before the type check because null is not a number to the library, so a
  // recorded NaN would otherwise be refused as a field of the wrong type.
  if (v.is_null()) return kNaN;
  if (!v.is_number()) throw BadDocument{"the bench document's " + Place(where, key) + " is not a number"};
  return v.get<double>();
}

long long Integer(const json& object, const char* key, const std::string& where) {
  const json& v = Member(object, key, where);
  // The type as parsed decides, not the value: 3 passes, while 3.0 is held as floating point and
  // is refused. Null is refused too, as an integer has no NaN to stand for it.
  if (!v.is_number_integer()) throw BadDocument{"the bench document's " + Place(where, key) + " is not a whole number"};
  return v.get<long long>();
}

std::string Text(const json& object, const char* key, const std::string& where) {
  const json& v = Member(object, key, where);
  if (!v.is_string()) throw BadDocument{"the bench document's " + Place(where, key) + " is not a string"};
  return v.get<std::string>();
}

// Returns the array by reference, so a long list of samples is walked in place and not copied. The
// caller's document has to outlive the result.
const json& Array(const json& object, const char* key, const std::string& where) {
  const json& v = Member(object, key, where);
  if (!v.is_array()) throw BadDocument{"the bench document's " + Place(where, key) + " is not an array"};
  return v;
}

// One row of timing figures, in milliseconds except for the counts and cv. cv is a fraction, which
// StatsCells multiplies by 100 for the page. Any of the doubles may be NaN, read from a null.
struct Stats {
  long long n = 0;
  double min = 0, median = 0, mean = 0, stddev = 0, p95 = 0, cv = 0;
  long long outliers = 0;
  bool steady = false;
  // Printed as it stands in every format. The colours and the pale bars follow `steady` instead,
  // so the two are read as separate fields and neither is derived from the other here.
  std::string trust;
};

// Reads both a run's clear_floor object and a mode's entry, which carry the same keys. Every field
// is required, and the first one missing or of the wrong type, in the order below, is the one
// reported.
Stats ReadStats(const json& o, const std::string& where) {
  Stats s;
  s.n = Integer(o, "n", where);
  s.min = Number(o, "min_ms", where);
  s.median = Number(o, "median_ms", where);
  s.mean = Number(o, "mean_ms", where);
  s.stddev = Number(o, "stddev_ms", where);
  s.p95 = Number(o, "p95_ms", where);
  s.cv = Number(o, "cv", where);
  s.outliers = Integer(o, "outliers", where);
  const json& steady = Member(o, "steady", where);
  if (!steady.is_boolean())
    throw BadDocument{"the bench document's " + Place(where, "steady") + " is not true or false"};
  s.steady = steady.get<bool>();
  s.trust = Text(o, "trust", where);
  return s;
}

// One render mode's figures within a run. The mode number is what CommonModes and FindMode use to
// pair the same mode across runs; the name is for display.
struct ModeRecord {
  int mode = 0;
  std::string name;
  Stats stats;
  std::vector<double> samples;  // empty when the run kept none
};

// One mesh timed at one thread count. Several of these can share a mesh, and ByMesh gathers them
// so that one section shows all its thread counts together.
struct RunRecord {
  std::string mesh;
  int threads = 0, vertices = 0, faces = 0, frames = 0, repeat = 0;
  std::string processorNote;  // "16 threads on 5 processors"; empty within them
  // The time of the buffer clears alone. It is printed as a row ahead of the modes, under
  // kFloorName and without a mode number.
  Stats floor;
  std::vector<ModeRecord> modes;
};

// The context stays raw JSON because its fields are optional and are turned into text leniently,
// with "unknown" for a gap. The runs are fully checked instead, as the charts and tables rely on
// their numbers.
struct Document {
  json context;
  std::vector<RunRecord> runs;
};

// Reads into a long long first so that the range is tested before narrowing: 3000000000 is
// reported as out of range and does not wrap to a negative int. `least` is 0 for plain counts and
// 1 for threads, whose first value the page's script divides by to draw the ideal line.
int SmallInteger(const json& o, const char* key, const std::string& where, int least = 0) {
  const long long v = Integer(o, key, where);
  if (v < least || v > std::numeric_limits<int>::max())
    throw BadDocument{"the bench document's " + Place(where, key) + " is out of range"};
  return static_cast<int>(v);
}

Document ReadDocument(const json& run) {
  // The tests run left to right, so the lookup happens only on an object known to hold the key.
  // The version must match exactly, and a value of another type compares unequal, so it is refused
  // with the same message.
  if (!run.is_object() || !run.contains("kelvora_bench") || run["kelvora_bench"] != kBenchJsonVersion)
    throw BadDocument{"not a bench document of version " + std::to_string(kBenchJsonVersion) +
                      " (kelvora --bench --json)"};
  Document d;
  d.context = Member(run, "context", "");
  // The contents are not checked here: a context field may be missing or null, and the functions
  // that print the context deal with that.
  if (!d.context.is_object()) throw BadDocument{"the bench document's context is not an object"};
  const json& runs = Array(run, "runs", "");
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Indexes count from 0, as in the JSON itself, so "runs[1]" in a message means the second run.
    const std::string where = "runs[" + std::to_string(i) + "]";
    const json& r = runs[i];
    RunRecord rec;
    rec.mesh = Text(r, "mesh", where);
    rec.threads = SmallInteger(r, "threads", where, 1);
    // An optional field may be left out, but once present it must have the right type. By this
    // line Text has already thrown if `r` is not an object.
    if (r.contains("processor_note")) rec.processorNote = Text(r, "processor_note", where);
    rec.vertices = SmallInteger(r, "vertices", where);
    rec.faces = SmallInteger(r, "faces", where);
    rec.frames = SmallInteger(r, "frames", where);
    // A document that does not give the repetitions counts as a single one.
    rec.repeat = r.contains("repeat") ? SmallInteger(r, "repeat", where) : 1;
    // The floor's figures sit in an object of their own, so the path given for messages grows by
    // ".clear_floor". A mode's figures lie directly beside its number and name, and its path is
    // used as it is.
    rec.floor = ReadStats(Member(r, "clear_floor", where), where + ".clear_floor");
    const json& modes = Array(r, "modes", where);
    for (std::size_t j = 0; j < modes.size(); ++j) {
      const std::string at = where + ".modes[" + std::to_string(j) + "]";
      ModeRecord m;
      m.mode = SmallInteger(modes[j], "mode", at);
      m.name = Text(modes[j], "name", at);
      m.stats = ReadStats(modes[j], at);
      // Samples are optional. Without them the vector stays empty, which MeshSection takes to mean
      // that this mode has no histogram.
      if (modes[j].contains("samples_ms")) {
        const json& samples = Array(modes[j], "samples_ms", at);
        m.samples.reserve(samples.size());
        for (const json& v : samples) {
          // A null is let through and stored as NaN, keeping the vector as long as the array.
          // FrameHistogram drops such values later.
          if (!v.is_null() && !v.is_number())
            throw BadDocument{"the bench document's " + at + ".samples_ms holds a value that is not a number"};
          m.samples.push_back(v.is_null() ? kNaN : v.get<double>());
        }
      }
      rec.modes.push_back(std::move(m));
    }
    d.runs.push_back(std::move(rec));
  }
  return d;
}

// The runs of one mesh, in the document's order; the meshes in the order
// they first appear.
std::vector<std::vector<const RunRecord*>> ByMesh(const Document& d) {
  // The groups hold pointers into d.runs, so they are valid only while `d` lives and its vector is
  // left unchanged. Runs for the meshes A, B, A give two groups: A with the first and third run,
  // then B with the second.
  std::vector<std::vector<const RunRecord*>> meshes;
  for (const RunRecord& r : d.runs) {
    // A group is created with a run already in it, so front() is there to compare with. The linear
    // search keeps the order of first appearance, which a map keyed by name would replace with
    // alphabetical order.
    auto it = std::find_if(meshes.begin(), meshes.end(), [&](const auto& m) { return m.front()->mesh == r.mesh; });
    if (it == meshes.end()) meshes.push_back({&r});
    else it->push_back(&r);
  }
  return meshes;
}

// ---------------------------------------------------------------------------
// Text of numbers and of the context.

std::string Format(const char* format, double v) {
  // `format` must take exactly one double. snprintf bounds the result, so a longer text is cut at
  // 63 characters instead of running past the buffer.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

// Fixed decimals; NaN or infinite as `none`.
std::string Fixed(double v, int digits, const char* none = "") {
  // The default for `none` leaves a CSV field empty, while the Markdown and HTML tables pass a
  // dash. Infinity is treated like NaN, so neither word reaches a table.
  if (!std::isfinite(v)) return none;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
  return buffer;
}

// "a, b, c".
void AddToList(std::string& list, const std::string& item) {
  if (!list.empty()) list += ", ";
  list += item;
}

std::string ThreadWord(long long threads) {
  return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

// A run's thread count, with its processors when it had more threads.
std::string RunThreads(const RunRecord& r) { return r.processorNote.empty() ? ThreadWord(r.threads) : r.processorNote; }

// The floor has no mode number: its mode cell is empty in CSV and a dash in the tables, and this
// name alone tells the row apart.
const char* const kFloorName = "clear floor (both buffer fills)";

// A context field as text: "unknown" when missing or null.
std::string ContextText(const json& context, const char* key) {
  if (!context.contains(key) || context[key].is_null()) return "unknown";
  const json& v = context[key];
  if (v.is_string()) return v.get<std::string>();
  // Integers are tested before numbers in general, since an integer passes both tests and "%g"
  // keeps six significant digits: 1234567 would come out as 1.23457e+06.
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) return Format("%g", v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
  // Arrays and objects are shown as compact JSON. With the replace handler, invalid UTF-8 becomes
  // the replacement character; the default handler throws the library's own exception, which Write
  // does not catch.
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ContextList(const json& context, const char* key, int digits, const char* unit) {
  // An empty array counts as unknown, or the unit would be printed with nothing before it.
  // Otherwise [0.5, 1.25, 2] with two digits and the load unit reads "0.50, 1.25, 2.00 (1, 5, 15
  // min)"; an element that is no number shows as "?".
  if (!context.contains(key) || !context[key].is_array() || context[key].empty()) return "unknown";
  std::string out;
  for (const json& v : context[key]) AddToList(out, v.is_number() ? Fixed(v.get<double>(), digits, "?") : "?");
  return out + unit;
}

std::string SpansText(const std::string& spans) {
  // A name not listed here passes through unchanged, which includes the "unknown" that ContextText
  // returns for a missing field.
  return spans == "sse2" ? "4-lane SSE2" : spans == "reference" ? "one-pixel reference" : spans;
}

// The context as label and text, in the order a reader wants them.
std::vector<std::pair<std::string, std::string>> ContextRows(const json& c) {
  // Shared by the Markdown and HTML reports. The texts are raw and each caller escapes them for
  // its own format. HtmlPage picks out the "Flags" row by its label, so renaming that label means
  // changing the test there too.
  std::vector<std::pair<std::string, std::string>> rows;
  rows.emplace_back("CPU", ContextText(c, "cpu"));
  rows.emplace_back("Processors",
                    ContextText(c, "processors") + " online, " + ContextText(c, "processors_allowed") + " allowed");
  rows.emplace_back("Threads timed", ContextList(c, "threads", 0, ""));
  rows.emplace_back("Spans", SpansText(ContextText(c, "spans")));
  // The plural is decided on the text, as ContextText returns no number: "1" gives "repetition",
  // and anything else, "unknown" included, gives "repetitions".
  rows.emplace_back("Frames", ContextText(c, "frames") + " a mode, " + ContextText(c, "repeat") + " repetition" +
                                  (ContextText(c, "repeat") == "1" ? "" : "s"));
  rows.emplace_back("Compiler", ContextText(c, "compiler"));
  rows.emplace_back("Flags", ContextText(c, "flags"));
  rows.emplace_back("Build type", ContextText(c, "build_type"));
  rows.emplace_back("Commit", ContextText(c, "commit"));
  rows.emplace_back("Version", ContextText(c, "version"));
  rows.emplace_back("Date", ContextText(c, "date"));
  rows.emplace_back("Load at start", ContextList(c, "load_start", 2, " (1, 5, 15 min)"));
  rows.emplace_back("Load at end", ContextList(c, "load_end", 2, " (1, 5, 15 min)"));
  rows.emplace_back("CPU governor", ContextText(c, "governor"));
  rows.emplace_back("Turbo", ContextText(c, "turbo"));
  return rows;
}

// A ratio's change in per cent as the terminal prints it, "+12.34%"; one
// that rounds to nothing is "+0.00%" whichever side of 1 it fell.
std::string ChangeText(double ratio) {
  const double change = (ratio - 1) * 100;
  // Small changes are set to zero before printing because "%+.2f" keeps the sign of what it rounds
  // away. A ratio of 0.99997 is a change of -0.003 and would print as "-0.00%"; here it becomes
  // "+0.00%", the same as 1.00003.
  return Format("%+.2f%%", std::fabs(change) < 0.005 ? 0.0 : change);
}

// A row's change, or "~" when the difference is not significant.
std::string Change(const CompareRow& row) { return row.significant ? ChangeText(row.ratio) : "~"; }

// Three decimals are for reading: a p of 0.0004 shows as 0.000. CompareCsv formats p itself with
// six significant digits, for use in further calculations.
std::string PValue(double p) { return Fixed(p, 3, "–"); }

// The geometric mean of ratios with its change: "0.982 (-1.80%)".
std::string Geomean(double ratio) {
  // The comparison is false for NaN as well as for zero, so a mean that could not be formed gives
  // a dash and no percentage.
  return ratio > 0 ? Fixed(ratio, 3) + " (" + ChangeText(ratio) + ")" : std::string("–");
}

// Consecutive rows of one mesh and thread count.
std::vector<std::pair<std::size_t, std::size_t>> CompareGroups(const Comparison& c) {
  // The pairs are half-open ranges [first, end) into c.rows. Rows of A at 1 thread, A at 1, A at 4
  // and B at 4 give (0,2), (2,3) and (3,4). Only neighbours are joined, so the row order of the
  // Comparison decides the groups.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  for (std::size_t first = 0; first < c.rows.size();) {
    // Starting one past `first` gives each group at least one row, so the outer loop moves forward
    // on every pass.
    std::size_t end = first + 1;
    // The bound is tested before the row is read, so the last group ends at the end of the list.
    while (end < c.rows.size() && c.rows[end].mesh == c.rows[first].mesh &&
           c.rows[end].threads == c.rows[first].threads)
      ++end;
    groups.emplace_back(first, end);
    first = end;
  }
  return groups;
}

// The mean of one group's rows, shown under that group's chart. The mean over the whole comparison
// is not computed here but comes ready in c.geomean.
double GroupGeomean(const Comparison& c, std::size_t first, std::size_t end) {
  std::vector<double> ratios;
  for (std::size_t i = first; i < end; ++i) ratios.push_back(c.rows[i].ratio);
  return GeometricMean(ratios);
}

// Describes one side of a comparison on a single line, naming it by `fallback` ("old" or "new")
// when no file is recorded. The result is unescaped, and CompareMarkdown escapes it as a whole.
std::string SideText(const CompareSide& s, const char* fallback) {
  return (s.file.empty() ? fallback : s.file) + ": commit " + s.commit + ", " + s.date + ", " + s.cpu + ", " +
         s.compiler + " " + s.buildType;
}

// ---------------------------------------------------------------------------
// CSV (RFC 4180): a field with a comma, a quote or a line break is quoted,
// its quotes doubled; records end in CRLF.

std::string CsvField(const std::string& text) {
  // Plain fields leave here untouched. For the others, the field a,"b" becomes "a,""b""" with the
  // outer quotes added and the inner ones doubled.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string CsvRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The comma goes before every field but the first, so empty fields still hold their column:
    // the floor's blank mode comes out as two commas in a row.
    if (i) out += ',';
    out += CsvField(fields[i]);
  }
  return out + "\r\n";
}

// The nine columns from "n" to "trust" in RunCsv's header, in the same order; a change in one
// needs the same change in the other. Times have six decimals of a millisecond, and cv stays a
// fraction here, unlike on the HTML page.
std::vector<std::string> StatsFields(const Stats& s) {
  return {std::to_string(s.n), Fixed(s.min, 6),    Fixed(s.median, 6),          Fixed(s.mean, 6),
          Fixed(s.stddev, 6),  Fixed(s.p95, 6),    Fixed(s.cv, 4),              std::to_string(s.outliers),
          s.trust};
}

std::string RunCsv(const Document& d) {
  std::string out = CsvRecord({"mesh", "threads", "mode", "name", "n", "min_ms", "median_ms", "mean_ms",
                               "stddev_ms", "p95_ms", "cv", "outliers", "trust"});
  for (const RunRecord& r : d.runs) {
    // Used for the floor and the modes alike, so both kinds of row have the same 13 columns: four
    // here and nine from StatsFields.
    const auto row = [&](const std::string& mode, const std::string& name, const Stats& s) {
      std::vector<std::string> fields = {r.mesh, std::to_string(r.threads), mode, name};
      // The vector that StatsFields returns is kept alive for the length of the loop, so its
      // strings can be moved out instead of copied.
      for (std::string& f : StatsFields(s)) fields.push_back(std::move(f));
      out += CsvRecord(fields);
    };
    row("", kFloorName, r.floor);
    for (const ModeRecord& m : r.modes) row(std::to_string(m.mode), m.name, m.stats);
  }
  return out;
}

std::string CompareCsv(const Comparison& c) {
  // The eleven names must keep the order of the fields below. Ratio and p are written for
  // insignificant rows as well, with the last column giving the verdict, where the tables put "~"
  // in place of the change.
  std::string out = CsvRecord({"mesh", "threads", "mode", "name", "old_median_ms", "new_median_ms", "ratio",
                               "old_repeats", "new_repeats", "p", "significant"});
  for (const CompareRow& r : c.rows)
    out += CsvRecord({r.mesh, std::to_string(r.threads), std::to_string(r.mode), r.name, Fixed(r.oldMedianMs, 6),
                      Fixed(r.newMedianMs, 6), Fixed(r.ratio, 6), std::to_string(r.oldRepeats),
                      std::to_string(r.newRepeats), Format("%.6g", r.p), r.significant ? "true" : "false"});
  return out;
}

// ---------------------------------------------------------------------------
// Markdown (GitHub): text from the document is escaped, so a mesh name
// can neither end a cell nor start markup (emphasis, code, links, HTML,
// entities, math); line breaks become spaces. Text never starts a line,
// so the block markers (#, -, +) need no escape.

std::string MarkdownText(const std::string& text) {
  // A mesh named a|b comes out as a\|b and stays within its cell. NUL is tested before strchr
  // because strchr also finds the zero that ends its list; a NUL thus goes on to the control
  // characters and becomes a space instead of gaining a backslash.
  std::string out;
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == '\t') {
      out += ' ';
    } else if (c != '\0' && std::strchr("\\`*_[]<>|~&$", c) != nullptr) {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // The cast in the test above matters where char is signed: the bytes of UTF-8 text from 0x80
      // up would be negative there, count as control characters and be blanked.
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string MarkdownRow(const std::vector<std::string>& cells) {
  // The cells must be escaped already: a bare "|" in one of them would start a new cell and shift
  // the rest of the row.
  std::string out = "|";
  for (const std::string& c : cells) out += " " + c + " |";
  return out + "\n";
}

std::string RunMarkdown(const Document& d) {
  std::string out = "## Kelvora frame bench\n\n";
  for (const auto& [label, text] : ContextRows(d.context)) out += "- **" + label + ":** " + MarkdownText(text) + "\n";
  // The blank line ends the list of context rows. Without it the table's header would be read as a
  // continuation of the last list item.
  out += "\n";
  out += MarkdownRow({"mesh", "threads", "mode", "name", "n", "min ms", "median ms", "mean ms", "σ ms", "p95 ms",
                      "trust"});
  // GitHub takes this for a table only if the line has as many cells as the header, eleven here,
  // so a new column has to be added to the header, this line and the rows together.
  out += "|---|--:|--:|---|--:|--:|--:|--:|--:|--:|---|\n";
  for (const RunRecord& r : d.runs) {
    const auto row = [&](const std::string& mode, const std::string& name, const Stats& s) {
      out += MarkdownRow({MarkdownText(r.mesh), std::to_string(r.threads), mode, MarkdownText(name),
                          std::to_string(s.n), Fixed(s.min, 3, "–"), Fixed(s.median, 3, "–"), Fixed(s.mean, 3, "–"),
                          Fixed(s.stddev, 3, "–"), Fixed(s.p95, 3, "–"), MarkdownText(s.trust)});
    };
    row("–", kFloorName, r.floor);
    for (const ModeRecord& m : r.modes) row(std::to_string(m.mode), m.name, m.stats);
  }
  return out;
}

std::string CompareMarkdown(const Comparison& c) {
  std::string out = "## Kelvora bench comparison\n\n";
  out += "- **old:** " + MarkdownText(SideText(c.oldSide, "old")) + "\n";
  out += "- **new:** " + MarkdownText(SideText(c.newSide, "new")) + "\n";
  out += "- **alpha:** " + Format("%g", c.alpha) + "; geometric mean of the ratios (new / old): " +
         Geomean(c.geomean) + "\n";
  // Each warning starts with a newline of its own, which keeps it a separate quote block instead
  // of running into the list or the warning before it.
  for (const std::string& w : c.warnings) out += "\n> **Warning:** " + MarkdownText(w) + "\n";
  if (!c.notes.empty()) out += "\n";
  for (const std::string& n : c.notes) out += "- " + MarkdownText(n) + "\n";
  out += "\n";
  out += MarkdownRow({"mesh", "threads", "mode", "name", "old ms", "new ms", "ratio", "change", "p"});
  out += "|---|--:|--:|---|--:|--:|--:|--:|--:|\n";
  // The change passes through MarkdownText although it is built here, because "~", the mark of an
  // insignificant row, is among the characters that need escaping.
  for (const CompareRow& r : c.rows)
    out += MarkdownRow({MarkdownText(r.mesh), std::to_string(r.threads), std::to_string(r.mode), MarkdownText(r.name),
                        Fixed(r.oldMedianMs, 3, "–"), Fixed(r.newMedianMs, 3, "–"), Fixed(r.ratio, 3, "–"),
                        MarkdownText(Change(r)), PValue(r.p)});
  return out;
}

// ---------------------------------------------------------------------------
// HTML. Text from the document goes into the markup escaped, and into the
// scripts as JSON in a data block whose <, > and & are \u escapes, so no
// mesh name can close the block or start markup.

std::string Html(const std::string& text) {
  // Both kinds of quote are escaped, so the result fits inside an attribute value as well as
  // between tags. Each input character is replaced once and the output is not scanned again, so
  // the "&" of an added entity stays as it is.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ScriptJson(const json& data) {
  // Text that is not valid UTF-8 would make a default dump throw, so bad bytes are replaced
  // instead.
  const std::string text = data.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

// A library's text inside <script>: a "</script" in it (none in the one we
// ship, but a later version might have one in a string) is written
// "<\/script", which means the same inside a string or a regex.
std::string ScriptText(std::string text) {
  for (std::size_t at = 0; (at = text.find("</", at)) != std::string::npos; at += 3) {
    // Takes up to six characters after "</". Near the end of the text the piece is just shorter
    // and does not match.
    std::string tag = text.substr(at + 2, 6);
    // HTML matches tag names without regard to case, so "</SCRIPT" would end the block as well.
    // The unsigned char parameter keeps std::tolower defined for bytes above 0x7F.
    std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::tolower(c); });
    if (tag == "script") text.insert(at + 1, "\\");
  }
  return text;
}

bool ReadChartLibrary(std::string& text, std::string& error) {
  // Asked for once, so that the messages name the same file that was tried.
  const std::string path = ChartLibraryPath();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the chart library " + path + " (" + std::strerror(errno) +
            "): install the package libjs-chart.js";
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // An empty file is refused like a failed read: the page would still be written, but its script
  // would find no Chart and draw nothing.
  if (in.bad() || text.empty()) {
    error = "cannot read the chart library " + path + ": it is empty or unreadable; reinstall the package "
            "libjs-chart.js";
    return false;
  }
  return true;
}

// The class names are shared with the markup built further down: "unsteady", "insignificant" and
// "group" mark table rows there, and "grid", "chart" and "note" mark blocks. Renaming one here
// without the other silently loses its styling.
const char* const kStyle = R"css(
:root { --ink: #1c2330; --muted: #5d6878; --rule: #dde2e8; --faint: #eef1f4; --accent: #2f5fb3; }
* { box-sizing: border-box; }
html { background: #f3f5f8; }
body { margin: 0; color: var(--ink);
  font: 15px/1.5 system-ui, -apple-system, "Segoe UI", "DejaVu Sans", "Liberation Sans", Arial, sans-serif; }
main { max-width: 1100px; margin: 0 auto; padding: 36px 48px 72px; background: #fff; min-height: 100vh;
  border-left: 1px solid var(--rule); border-right: 1px solid var(--rule); }
h1 { font-size: 27px; font-weight: 650; letter-spacing: -0.01em; margin: 0 0 2px; }
h2 { font-size: 20px; font-weight: 620; margin: 44px 0 4px; padding-bottom: 6px; border-bottom: 2px solid var(--ink); }
h3 { font-size: 15.5px; font-weight: 620; margin: 28px 0 8px; }
h4 { font-size: 14px; font-weight: 600; margin: 18px 0 6px; color: var(--muted); }
p { margin: 6px 0; }
.lede { color: var(--muted); margin-bottom: 22px; }
.sub { color: var(--muted); margin-top: 0; }
.caption { color: var(--muted); font-size: 13px; margin: 6px 0 0; }
table { border-collapse: collapse; width: 100%; font-size: 13.5px; font-variant-numeric: tabular-nums; }
th, td { padding: 4px 10px; border-bottom: 1px solid var(--faint); text-align: left; vertical-align: top; }
thead th { border-bottom: 1px solid var(--rule); color: var(--muted); font-weight: 600; white-space: nowrap; }
.num { text-align: right; white-space: nowrap; }
table.context th { width: 200px; color: var(--muted); font-weight: 500; }
table.context td { overflow-wrap: anywhere; }
table.figures td { white-space: nowrap; }
tr.unsteady td.trust { color: #9a5b00; font-weight: 600; }
tr.insignificant td { color: #8c96a3; }
tr.group td { background: var(--faint); font-weight: 600; }
code { font-family: ui-monospace, "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 12.5px; }
.chart { position: relative; width: 100%; }
.grid { display: grid; grid-template-columns: repeat(3, minmax(0, 1fr)); gap: 14px 18px; }
.grid .chart { height: 190px; }
.note { background: #fff7e3; border-left: 3px solid #e1a500; padding: 8px 12px; margin: 10px 0; }
#errors { background: #fdecea; border-left: 3px solid #c62828; padding: 8px 12px; margin: 10px 0; }
footer { margin-top: 48px; padding-top: 10px; border-top: 1px solid var(--rule); color: var(--muted);
  font-size: 12.5px; }
)css";

// Builds every chart named in the data block, then records on <body> how
// many there were, how many drew (some pixel painted) and the errors, also
// shown on the page.
const char* const kScript = R"js(
(function () {
  'use strict';
  const body = document.body;
  const errors = [];
  function fail(text) {
    errors.push(text);
    const box = document.getElementById('errors');
    box.hidden = false;
    const line = document.createElement('p');
    line.textContent = text;
    box.appendChild(line);
    body.dataset.errors = String(errors.length);
  }
  window.addEventListener('error', function (e) { fail('Script error: ' + e.message); });
  body.dataset.errors = '0';
  const data = JSON.parse(document.getElementById('kelvora-data').textContent);
  body.dataset.charts = String(data.charts.length);
  body.dataset.drawn = '0';
  if (typeof Chart === 'undefined') { fail('The chart library did not load.'); return; }

  const FONT = 'system-ui, -apple-system, "Segoe UI", "DejaVu Sans", "Liberation Sans", Arial, sans-serif';
  Chart.defaults.font.family = FONT;
  Chart.defaults.font.size = 12;
  Chart.defaults.color = '#3b4452';
  Chart.defaults.borderColor = '#e3e7ec';
  Chart.defaults.animation = false;
  // One colour a thread count, one a mode.
  const THREADS = ['#2f5fb3', '#d9822b', '#2b9a66', '#8e5bb5', '#c23b4b', '#4a9fb5', '#8a6d3b', '#5c6470'];
  const MODES = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2', '#7f7f7f',
                 '#bcbd22', '#17becf', '#393b79', '#ad494a', '#637939', '#7b4173'];
  function pale(hex) {
    const n = parseInt(hex.slice(1), 16);
    const mix = function (c) { return Math.round(c + (255 - c) * 0.6); };
    return 'rgb(' + mix(n >> 16 & 255) + ',' + mix(n >> 8 & 255) + ',' + mix(n & 255) + ')';
  }
  function ms(v) { return v == null ? '–' : v.toFixed(3) + ' ms'; }

  // Whiskers: for each bar of a dataset with `whiskers` ([lo, hi] a bar),
  // a line from lo to hi across the bar's end, with caps.
  const whiskers = {
    id: 'kelvoraWhiskers',
    afterDatasetsDraw: function (chart) {
      const ctx = chart.ctx;
      chart.data.datasets.forEach(function (ds, i) {
        if (!ds.whiskers || !chart.isDatasetVisible(i)) return;
        const meta = chart.getDatasetMeta(i);
        const scale = chart.scales[meta.xAxisID];
        ctx.save();
        ctx.strokeStyle = '#1c2330';
        ctx.lineWidth = 1.25;
        meta.data.forEach(function (bar, k) {
          const w = ds.whiskers[k];
          if (!w || w[0] == null || w[1] == null) return;
          const a = scale.getPixelForValue(w[0]), b = scale.getPixelForValue(w[1]);
          const y = bar.y, half = Math.max(2, bar.height * 0.3);
          ctx.beginPath();
          ctx.moveTo(a, y); ctx.lineTo(b, y);
          ctx.moveTo(a, y - half); ctx.lineTo(a, y + half);
          ctx.moveTo(b, y - half); ctx.lineTo(b, y + half);
          ctx.stroke();
        });
        ctx.restore();
      });
    }
  };
  // Vertical marks at values of the x axis, each with a label at the top.
  const marks = {
    id: 'kelvoraMarks',
    afterDatasetsDraw: function (chart, args, options) {
      const ctx = chart.ctx, area = chart.chartArea, scale = chart.scales.x;
      (options.lines || []).forEach(function (m) {
        const x = scale.getPixelForValue(m.x);
        if (!(x >= area.left - 0.5 && x <= area.right + 0.5)) return;
        ctx.save();
        ctx.strokeStyle = m.colour || '#1c2330';
        ctx.lineWidth = 1.5;
        ctx.setLineDash(m.dash || []);
        ctx.beginPath(); ctx.moveTo(x, area.top); ctx.lineTo(x, area.bottom); ctx.stroke();
        if (m.label) {
          ctx.setLineDash([]);
          ctx.fillStyle = m.colour || '#1c2330';
          ctx.font = '11px ' + FONT;
          ctx.textAlign = x > (area.left + area.right) / 2 ? 'right' : 'left';
          ctx.fillText(m.label, x + (ctx.textAlign === 'right' ? -4 : 4), area.top + 11);
        }
        ctx.restore();
      });
    }
  };

  function modesChart(figure) {
    const datasets = figure.series.map(function (s, i) {
      const colour = THREADS[i % THREADS.length];
      return {
        label: s.label, data: s.median, whiskers: s.min.map(function (lo, k) { return [lo, s.p95[k]]; }),
        backgroundColor: s.steady.map(function (ok) { return ok ? colour : pale(colour); }),
        borderColor: colour, borderWidth: 1, barPercentage: 0.9, categoryPercentage: 0.85,
        min: s.min, p95: s.p95, trust: s.trust
      };
    });
    // The axis reaches the longest whisker, not only the longest bar.
    let longest = 0;
    figure.series.forEach(function (s) { s.p95.forEach(function (v) { if (v > longest) longest = v; }); });
    return {
      type: 'bar', data: { labels: figure.labels, datasets: datasets }, plugins: [whiskers],
      options: {
        indexAxis: 'y', responsive: true, maintainAspectRatio: false, animation: false,
        scales: {
          x: { beginAtZero: true, suggestedMax: longest * 1.02,
               title: { display: true, text: 'frame time (ms): bar median, whisker min to p95' } },
          y: { grid: { display: false } }
        },
        plugins: {
          legend: { display: datasets.length > 1, position: 'top', align: 'start' },
          tooltip: { callbacks: { label: function (c) {
            const ds = c.dataset, k = c.dataIndex;
            return ds.label + ': median ' + ms(ds.data[k]) + ', min ' + ms(ds.min[k]) + ', p95 ' + ms(ds.p95[k]) +
                   ' (' + ds.trust[k] + ')';
          } } }
        }
      }
    };
  }

  function speedupChart(figure) {
    const datasets = figure.series.map(function (s, i) {
      const colour = MODES[i % MODES.length];
      return {
        label: s.label, borderColor: colour, backgroundColor: colour, borderWidth: 1.75, pointRadius: 3,
        data: figure.threads.map(function (t, k) { return { x: t, y: s.values[k] }; })
      };
    });
    datasets.push({
      label: 'ideal', borderColor: '#1c2330', backgroundColor: '#1c2330', borderDash: [6, 4], borderWidth: 1.5,
      pointRadius: 0, data: figure.threads.map(function (t) { return { x: t, y: t / figure.threads[0] }; })
    });
    return {
      type: 'line', data: { datasets: datasets },
      options: {
        responsive: true, maintainAspectRatio: false, animation: false,
        scales: {
          x: { type: 'linear', title: { display: true, text: 'threads' },
               afterBuildTicks: function (axis) {
                 axis.ticks = figure.threads.map(function (t) { return { value: t }; });
               } },
          y: { beginAtZero: true, title: { display: true, text: figure.axis } }
        },
        plugins: { legend: { position: 'right', labels: { boxWidth: 14, font: { size: 11 } } } }
      }
    };
  }

  function histogramChart(figure) {
    const hi = figure.lo + figure.width * figure.counts.length;
    return {
      type: 'bar', plugins: [marks],
      data: { datasets: [{
        data: figure.counts.map(function (c, k) { return { x: figure.lo + (k + 0.5) * figure.width, y: c }; }),
        backgroundColor: figure.steady ? '#6d8fcc' : '#d6b27a', borderWidth: 0, barPercentage: 1, categoryPercentage: 1
      }] },
      options: {
        responsive: true, maintainAspectRatio: false, animation: false,
        scales: {
          x: { type: 'linear', offset: false, min: figure.lo, max: hi, grid: { display: false },
               ticks: { maxTicksLimit: 5, callback: function (v) { return Number(v).toFixed(figure.digits); } },
               title: { display: true, text: 'ms', padding: 0 } },
          y: { beginAtZero: true, ticks: { precision: 0, maxTicksLimit: 4 } }
        },
        plugins: {
          legend: { display: false }, tooltip: { enabled: false },
          title: { display: true, text: figure.title, align: 'start', font: { size: 12, weight: '600' },
                   padding: { bottom: 2 } },
          subtitle: { display: true, text: figure.subtitle, align: 'start', font: { size: 11 }, color: '#5d6878',
                      padding: { bottom: 6 } },
          kelvoraMarks: { lines: [{ x: figure.median, label: 'median', colour: '#1c2330' },
                                  { x: figure.p95, label: 'p95', colour: '#c23b4b', dash: [4, 3] }] }
        }
      }
    };
  }

  function ratiosChart(figure) {
    const colours = figure.ratios.map(function (r, k) {
      return !figure.significant[k] ? '#c5cbd3' : r > 1 ? '#c8553d' : '#2b9a66';
    });
    let lo = 1, hi = 1;
    figure.ratios.forEach(function (r) { if (r < lo) lo = r; if (r > hi) hi = r; });
    const pad = Math.max(0.02, (hi - lo) * 0.08);
    return {
      type: 'bar', plugins: [marks],
      data: { labels: figure.labels, datasets: [{
        data: figure.ratios.map(function (r) { return [1, r]; }), backgroundColor: colours, borderWidth: 0,
        barPercentage: 0.8, categoryPercentage: 0.9, p: figure.p, change: figure.change
      }] },
      options: {
        indexAxis: 'y', responsive: true, maintainAspectRatio: false, animation: false,
        scales: {
          x: { min: Math.max(0, lo - pad), max: hi + pad,
               title: { display: true, text: 'new median / old median (right of 1: slower)' } },
          y: { grid: { display: false } }
        },
        plugins: {
          legend: { display: false },
          kelvoraMarks: { lines: [{ x: 1, colour: '#1c2330' }] },
          tooltip: { callbacks: { label: function (c) {
            const ds = c.dataset, k = c.dataIndex;
            return 'ratio ' + figure.ratios[k].toFixed(3) + ', ' + ds.change[k] + ', p ' + ds.p[k];
          } } }
        }
      }
    };
  }

  const builders = { modes: modesChart, speedup: speedupChart, histogram: histogramChart, ratios: ratiosChart };
  // A canvas drew when some pixel is painted.
  function painted(canvas) {
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) return true;
    return false;
  }
  let drawn = 0;
  data.charts.forEach(function (figure) {
    try {
      const canvas = document.getElementById(figure.id);
      new Chart(canvas, builders[figure.kind](figure));
      if (painted(canvas)) ++drawn;
      else fail('Chart ' + figure.id + ' (' + figure.kind + ') drew nothing.');
    } catch (e) {
      fail('Chart ' + figure.id + ' (' + figure.kind + ') failed: ' + e.message);
    }
  });
  body.dataset.drawn = String(drawn);
})();
)js";

// The page's parts: the markup in order and the charts it places.
class Page {
 public:
  std::string html;
  // Starts as an empty array and not as null, because the page's script reads its length and loops
  // over it even when nothing was charted.
  json charts = json::array();

  // A canvas in a box of the given height; its chart is built from `figure`.
  void Chart(const char* kind, json figure, int height) {
    // The number of charts so far makes the id unique within the page: chart0, chart1 and so on.
    // It has to be taken before the push below.
    const std::string id = "chart" + std::to_string(charts.size());
    // The box has a fixed height because the charts are set to fill their container without
    // keeping an aspect ratio.
    html += "<div class=\"chart\" style=\"height: " + std::to_string(height) + "px\"><canvas id=\"" +
            id + "\" role=\"img\"></canvas></div>\n";
    // The same id goes on the canvas and into the figure, which is how the script finds where to
    // draw. `kind` must be one of the script's builders: modes, speedup, histogram or ratios.
    figure["id"] = id;
    figure["kind"] = kind;
    charts.push_back(std::move(figure));
  }
};

// null for NaN: the charts leave such a value out.
json Value(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

std::string ModeLabel(const ModeRecord& m) { return std::to_string(m.mode) + "  " + m.name; }

// The modes timed in every run of a mesh, in the first run's order: the
// thread counts' charts and tables line up by mode.
std::vector<int> CommonModes(const std::vector<const RunRecord*>& runs) {
  // With modes 1, 2, 3 in the first run and 1, 3 in the second, the result is 1, 3. Mode 2 then
  // has no place in the charts but still appears in the figures table, which lists each run's own
  // modes. `runs` must not be empty.
  std::vector<int> modes;
  for (const ModeRecord& m : runs.front()->modes) {
    const bool everywhere = std::all_of(runs.begin(), runs.end(), [&](const RunRecord* r) {
      return std::any_of(r->modes.begin(), r->modes.end(), [&](const ModeRecord& o) { return o.mode == m.mode; });
    });
    if (everywhere) modes.push_back(m.mode);
  }
  return modes;
}

// The mode must be present in `r`, as the search result is used without a test for the end.
// MeshSection passes only modes from CommonModes, which every one of its runs has.
const ModeRecord& FindMode(const RunRecord& r, int mode) {
  return *std::find_if(r.modes.begin(), r.modes.end(), [&](const ModeRecord& m) { return m.mode == mode; });
}

// Nine cells which, after the mode and name that the caller writes, fill the table's eleven
// columns. cv is shown in per cent, so 0.034 reads "3.4 %".
std::string StatsCells(const Stats& s) {
  return "<td class=\"num\">" + std::to_string(s.n) + "</td><td class=\"num\">" + Fixed(s.min, 3, "–") +
         "</td><td class=\"num\">" + Fixed(s.median, 3, "–") + "</td><td class=\"num\">" + Fixed(s.mean, 3, "–") +
         "</td><td class=\"num\">" + Fixed(s.stddev, 3, "–") + "</td><td class=\"num\">" + Fixed(s.p95, 3, "–") +
         "</td><td class=\"num\">" + (std::isfinite(s.cv) ? Fixed(s.cv * 100, 1) + " %" : "–") +
         "</td><td class=\"num\">" +
         std::to_string(s.outliers) + "</td><td class=\"trust\">" + Html(s.trust) + "</td>";
}

// `runs` holds the runs of one mesh and is not empty. The first of them supplies the heading's
// figures and is the base that the speed-ups are measured against.
void MeshSection(Page& page, const std::vector<const RunRecord*>& runs) {
  const RunRecord& first = *runs.front();
  const std::vector<int> modes = CommonModes(runs);
  std::string threads, notes;
  for (const RunRecord* r : runs) {
    AddToList(threads, std::to_string(r->threads));
    if (!r->processorNote.empty()) AddToList(notes, r->processorNote);
  }
  // A single run uses its own thread text, which already contains any processor note. Several runs
  // get the list with the notes after it, such as "1, 4, 16 threads (16 threads on 5 processors)".
  if (runs.size() == 1) threads = RunThreads(first);
  else threads += " threads" + (notes.empty() ? "" : " (" + notes + ")");
  page.html += "<section>\n<h2>" + Html(first.mesh) + "</h2>\n<p class=\"sub\">" + std::to_string(first.vertices) +
               " vertices, " + std::to_string(first.faces) + " faces; " + std::to_string(first.frames) +
               " frames a mode, " + std::to_string(first.repeat) +
               (first.repeat == 1 ? " repetition" : " repetitions") + "; " + Html(threads) + "</p>\n";

  // Medians with whiskers, one bar a thread count.
  page.html += "<h3>Frame time per mode</h3>\n";
  json labels = json::array(), series = json::array();
  // The labels and every array of a series run over `modes` in the same order, so position k means
  // the same mode in all of them; the script joins them by index alone.
  for (const int mode : modes) labels.push_back(ModeLabel(FindMode(first, mode)));
  bool unsteady = false;
  for (const RunRecord* r : runs) {
    json s = {{"label", ThreadWord(r->threads)}, {"median", json::array()}, {"min", json::array()},
              {"p95", json::array()},            {"steady", json::array()}, {"trust", json::array()}};
    for (const int mode : modes) {
      const Stats& st = FindMode(*r, mode).stats;
      // A value that is not finite is pushed as null rather than skipped, or the later modes would
      // move up to the wrong label.
      s["median"].push_back(Value(st.median));
      s["min"].push_back(Value(st.min));
      s["p95"].push_back(Value(st.p95));
      s["steady"].push_back(st.steady);
      s["trust"].push_back(st.trust);
      // One unsteady row in any run is enough for the caption to explain the pale bars.
      unsteady = unsteady || !st.steady;
    }
    series.push_back(std::move(s));
  }
  const int barRows = static_cast<int>(modes.size());
  // The height grows with the bars: 14 modes in 2 runs give 70 + 14 * (8 + 32) = 630 pixels, so
  // bars keep about the same thickness however many there are.
  page.Chart("modes", {{"labels", labels}, {"series", series}},
             70 + barRows * (8 + 16 * static_cast<int>(runs.size())));
  page.html += "<p class=\"caption\">Bars: the median frame time over every frame of every repetition; whiskers: the "
               "fastest frame to the 95th percentile." +
               std::string(unsteady ? " Pale bars are rows that are not steady (see the figures below)." : "") +
               " The clear floor (both buffer fills, which every frame pays) is " +
               Fixed(first.floor.median, 3, "–") + " ms.</p>\n";

  // Speed-up over the first thread count, beside the ideal.
  if (runs.size() > 1) {
    page.html += "<h3>Speed-up</h3>\n";
    json counts = json::array(), lines = json::array();
    for (const RunRecord* r : runs) counts.push_back(r->threads);
    for (const int mode : modes) {
      // The base is the first run's median, whatever its thread count. A mode taking 8 ms there
      // and 2.5 ms in a later run has a speed-up of 3.2, and the first run's own point is 1.
      const double base = FindMode(first, mode).stats.median;
      json values = json::array();
      for (const RunRecord* r : runs) {
        const double t = FindMode(*r, mode).stats.median;
        // The test is false for zero and for NaN, so neither is divided by; such a point becomes
        // null and is left out of the line.
        values.push_back(Value(t > 0 ? base / t : kNaN));
      }
      lines.push_back({{"label", ModeLabel(FindMode(first, mode))}, {"values", values}});
    }
    page.Chart("speedup",
               {{"threads", counts}, {"series", lines}, {"axis", "speed-up over " + ThreadWord(first.threads)}}, 420);
    page.html += "<p class=\"caption\">Each mode's median at " + ThreadWord(first.threads) +
                 " divided by its median at each count; the dashed line is the ideal, a speed-up equal to the "
                 "thread count's ratio.</p>\n";
  }

  // The distribution of every frame's time.
  page.html += "<h3>Frame-time distribution</h3>\n";
  // Looks at every mode of every run. If samples were kept for only some of them, the section is
  // still made and the loop below passes over the modes without any.
  const bool samples = std::any_of(runs.begin(), runs.end(), [](const RunRecord* r) {
    return std::any_of(r->modes.begin(), r->modes.end(), [](const ModeRecord& m) { return !m.samples.empty(); });
  });
  if (!samples) {
    page.html += "<p class=\"note\">This run kept no frame times, so there are no histograms.</p>\n";
  } else {
    page.html += "<p class=\"caption\">Every frame's time in " + std::to_string(kHistogramBins) +
                 " bins from the fastest frame to the 99.5th percentile; the solid line is the median, the dashed "
                 "one the 95th percentile. Ochre histograms are rows that are not steady.</p>\n";
    for (const RunRecord* r : runs) {
      if (runs.size() > 1) page.html += "<h4>" + Html(RunThreads(*r)) + "</h4>\n";
      page.html += "<div class=\"grid\">\n";
      for (const int mode : modes) {
        const ModeRecord& m = FindMode(*r, mode);
        if (m.samples.empty()) continue;
        const Histogram h = FrameHistogram(m.samples);
        // The counts are empty when none of the samples was a finite number, and there is nothing
        // to draw.
        if (h.counts.empty()) continue;
        const double span = h.width * static_cast<double>(h.counts.size());
        // Picks the decimals of the axis from the width shown, so that neighbouring ticks differ:
        // a range of 3.2 ms gets two decimals, one of 0.05 ms gets four.
        const int digits = span >= 10 ? 1 : span >= 1 ? 2 : span >= 0.1 ? 3 : 4;
        std::size_t shown = 0;
        for (const std::size_t count : h.counts) shown += count;
        // The total is the binned frames plus those above the range, not the size of `samples`,
        // since FrameHistogram leaves out values that are not finite.
        std::string subtitle = std::to_string(shown + h.above) + " frames";
        if (h.above > 0)
          subtitle += ", " + std::to_string(h.above) + " above " + Fixed(h.lo + span, 3) + " ms not shown";
        if (!m.stats.steady) subtitle += "; " + m.stats.trust;
        page.Chart("histogram",
                   {{"title", ModeLabel(m)}, {"subtitle", subtitle}, {"lo", h.lo}, {"width", h.width},
                    {"counts", h.counts}, {"median", Value(m.stats.median)}, {"p95", Value(m.stats.p95)},
                    {"steady", m.stats.steady}, {"digits", digits}},
                   190);
      }
      page.html += "</div>\n";
    }
  }

  // The figures.
  page.html += "<h3>Figures</h3>\n<table class=\"figures\">\n<thead><tr><th class=\"num\">mode</th><th>name</th>"
               "<th class=\"num\">n</th>"
               "<th class=\"num\">min ms</th><th class=\"num\">median ms</th><th class=\"num\">mean ms</th>"
               "<th class=\"num\">σ ms</th><th class=\"num\">p95 ms</th><th class=\"num\">cv</th>"
               "<th class=\"num\">outliers</th><th>trust</th></tr></thead>\n<tbody>\n";
  for (const RunRecord* r : runs) {
    if (runs.size() > 1)
      page.html += "<tr class=\"group\"><td colspan=\"11\">" + Html(RunThreads(*r)) + "</td></tr>\n";
    // `mode` is a number as text or a dash and goes in as it is, while the name is escaped. The
    // row's class is what makes the style sheet highlight the trust cell.
    const auto row = [&](const std::string& mode, const std::string& name, const Stats& s) {
      page.html += std::string("<tr") + (s.steady ? "" : " class=\"unsteady\"") + "><td class=\"num\">" + mode +
                   "</td><td>" + Html(name) + "</td>" + StatsCells(s) + "</tr>\n";
    };
    row("–", kFloorName, r->floor);
    // Walks the run's own modes and not the common ones, so a mode timed at only some thread
    // counts is still listed.
    for (const ModeRecord& m : r->modes) row(std::to_string(m.mode), m.name, m.stats);
  }
  page.html += "</tbody>\n</table>\n</section>\n";
}

void ComparisonSection(Page& page, const Comparison& c) {
  page.html += "<section>\n<h2>Comparison</h2>\n<table class=\"context\">\n<thead><tr><th></th><th>old</th>"
               "<th>new</th></tr></thead>\n<tbody>\n";
  // Adds one line with the same property of both runs. It does the escaping, so the calls below
  // pass raw text.
  const auto side = [&](const char* label, const std::string& a, const std::string& b) {
    // Compares the text of the label, as comparing the pointers would not be reliable. The
    // compiler flags are the one row set in a code font.
    const bool code = std::string(label) == "Flags";
    const auto cell = [&](const std::string& text) {
      return "<td>" + (code ? "<code>" + Html(text) + "</code>" : Html(text)) + "</td>";
    };
    page.html += "<tr><th>" + std::string(label) + "</th>" + cell(a) + cell(b) + "</tr>\n";
  };
  const auto counts = [](const CompareSide& s) {
    std::string out;
    for (const int t : s.threads) AddToList(out, std::to_string(t));
    return out.empty() ? std::string("unknown") : out;
  };
  const CompareSide& o = c.oldSide;
  const CompareSide& n = c.newSide;
  side("Run", o.file.empty() ? "old" : o.file, n.file.empty() ? "new" : n.file);
  side("Commit", o.commit, n.commit);
  side("Date", o.date, n.date);
  side("CPU", o.cpu, n.cpu);
  side("Processors", std::to_string(o.processors) + " online, " + std::to_string(o.processorsAllowed) + " allowed",
       std::to_string(n.processors) + " online, " + std::to_string(n.processorsAllowed) + " allowed");
  side("Compiler", o.compiler, n.compiler);
  side("Flags", o.flags, n.flags);
  side("Build type", o.buildType, n.buildType);
  side("Spans", SpansText(o.spans), SpansText(n.spans));
  side("Threads timed", counts(o), counts(n));
  side("Frames", std::to_string(o.frames) + " a mode, " + std::to_string(o.repeat) + " repetitions",
       std::to_string(n.frames) + " a mode, " + std::to_string(n.repeat) + " repetitions");
  page.html += "</tbody>\n</table>\n";
  for (const std::string& w : c.warnings) page.html += "<p class=\"note\">Warning: " + Html(w) + "</p>\n";
  for (const std::string& note : c.notes) page.html += "<p class=\"caption\">" + Html(note) + "</p>\n";
  page.html += "<p>Geometric mean of the ratios (new / old): <strong>" + Geomean(c.geomean) +
               "</strong>. A row's difference counts when the Mann-Whitney U test over the repetitions' medians "
               "gives p &lt; " + Html(Format("%g", c.alpha)) + "; grey bars and rows marked ~ do not.</p>\n";

  for (const auto& [first, end] : CompareGroups(c)) {
    // Any row of the group would do, as they share mesh and thread count; the first is there
    // because a group is not empty.
    const CompareRow& head = c.rows[first];
    page.html += "<h3>" + Html(head.mesh) + ", " + ThreadWord(head.threads) + "</h3>\n";
    // Five arrays filled in step, one element a row. p and the change go over as finished text, so
    // the chart's tooltip shows the same wording as the table below it.
    json labels = json::array(), ratios = json::array(), significant = json::array(), p = json::array(),
         change = json::array();
    for (std::size_t i = first; i < end; ++i) {
      const CompareRow& r = c.rows[i];
      labels.push_back(std::to_string(r.mode) + "  " + r.name);
      ratios.push_back(Value(r.ratio));
      significant.push_back(r.significant);
      p.push_back(PValue(r.p));
      change.push_back(Change(r));
    }
    // 24 pixels a bar and 60 for the axis and its title: 14 rows make 396 pixels.
    page.Chart("ratios",
               {{"labels", labels}, {"ratios", ratios}, {"significant", significant}, {"p", p}, {"change", change}},
               60 + static_cast<int>(end - first) * 24);
    page.html += "<p class=\"caption\">Red: significantly slower; green: significantly faster; grey: no significant "
                 "difference. Geometric mean of these ratios: " +
                 Geomean(GroupGeomean(c, first, end)) + ".</p>\n";
    page.html += "<table>\n<thead><tr><th class=\"num\">mode</th><th>name</th><th class=\"num\">old ms</th>"
                 "<th class=\"num\">new ms</th><th class=\"num\">ratio</th><th class=\"num\">change</th>"
                 "<th class=\"num\">p</th></tr></thead>\n<tbody>\n";
    for (std::size_t i = first; i < end; ++i) {
      const CompareRow& r = c.rows[i];
      page.html += std::string("<tr") + (r.significant ? "" : " class=\"insignificant\"") + "><td class=\"num\">" +
                   std::to_string(r.mode) + "</td><td>" + Html(r.name) + "</td><td class=\"num\">" +
                   Fixed(r.oldMedianMs, 3, "–") + "</td><td class=\"num\">" + Fixed(r.newMedianMs, 3, "–") +
                   "</td><td class=\"num\">" + Fixed(r.ratio, 3, "–") + "</td><td class=\"num\">" + Html(Change(r)) +
                   "</td><td class=\"num\">" + PValue(r.p) + "</td></tr>\n";
    }
    page.html += "</tbody>\n</table>\n";
  }
  page.html += "</section>\n";
}

// Either pointer may be null, but not both: without a comparison, `d` is dereferenced for the line
// under the title. WriteHtmlReport keeps to this by skipping the run only when there is a
// comparison.
std::string HtmlPage(const Document* d, const Comparison* c, const std::string& library) {
  Page page;
  std::string title = c ? "Kelvora bench comparison" : "Kelvora frame bench";
  std::string lede;
  if (c) {
    lede = (c->oldSide.file.empty() ? "old" : c->oldSide.file) + " against " +
           (c->newSide.file.empty() ? "new" : c->newSide.file);
  } else {
    std::string meshes;
    // Names each mesh once, however many thread counts it was timed at.
    for (const auto& runs : ByMesh(*d)) AddToList(meshes, runs.front()->mesh);
    lede = meshes + " · " + ContextText(d->context, "date") + " · commit " + ContextText(d->context, "commit");
  }
  if (c) ComparisonSection(page, *c);
  if (d) {
    page.html += "<section>\n<h2>" + std::string(c ? "The new run's context" : "Context") +
                 "</h2>\n<table class=\"context\">\n<tbody>\n";
    for (const auto& [label, text] : ContextRows(d->context))
      page.html += "<tr><th>" + Html(label) + "</th><td>" +
                   (label == "Flags" ? "<code>" + Html(text) + "</code>" : Html(text)) + "</td></tr>\n";
    page.html += "</tbody>\n</table>\n</section>\n";
    // The mesh sections add their charts to the page as they add markup, so all of them must be
    // done before the data block is written below.
    for (const auto& runs : ByMesh(*d)) MeshSection(page, runs);
  }
  // The context comes first in a run's page; in a comparison the
  // comparison does.
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                    Html(title + (d ? ", " + ContextText(d->context, "date") : std::string())) + "</title>\n<style>" +
                    kStyle + "</style>\n</head>\n<body>\n<main>\n<h1>" + Html(title) + "</h1>\n<p class=\"lede\">" +
                    Html(lede) + "</p>\n<div id=\"errors\" hidden></div>\n";
  out += page.html;
  out += "<footer>Written by kelvora " + std::string(KELVORA_VERSION) +
         ". Charts drawn with Chart.js, inlined from the system's copy.</footer>\n</main>\n";
  // Marked as JSON, the block is not run as a script; kScript looks it up by this id and parses
  // its text.
  out += "<script type=\"application/json\" id=\"kelvora-data\">" + ScriptJson({{"charts", page.charts}}) +
         "</script>\n";
  // The order matters, as each script runs as soon as it is read. The library has to come before
  // kScript, which needs Chart to be defined, and both follow the canvases and the data block that
  // kScript looks up.
  out += "<script>\n" + ScriptText(library) + "\n</script>\n<script>" + kScript + "</script>\n</body>\n</html>\n";
  return out;
}

// ---------------------------------------------------------------------------

bool WriteText(const std::string& path, const std::string& text, std::string& error) {
  // "-" stands for stdout, so a report can be piped onwards.
  if (path == "-") {
    std::fflush(stdout);
    // The flush is part of the test because fwrite may only fill the buffer, in which case an
    // error such as a full disk shows up when the buffer is written out.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      error = std::string("cannot write to stdout: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  return WriteFileWhole(path, text.data(), text.size(), error);
}

// Reads the run when `read` (else `make` gets null), makes the text and
// writes it.
template <typename Make>
bool Write(const nlohmann::json& run, bool read, const std::string& path, std::string& error, Make&& make) {
  std::string text;
  try {
    // A run that is not to be read is not looked at, so the caller may pass a null JSON then. The
    // empty Document only gives `d` a value.
    const Document d = read ? ReadDocument(run) : Document{};
    // The whole text is made before anything is opened for writing, so a bad document does not
    // touch an existing report at `path`. The pointer is valid only during this call.
    text = make(read ? &d : nullptr);
  } catch (const BadDocument& bad) {
    error = bad.what;
    return false;
  }
  if (!WriteText(path, text, error)) {
    // Puts the path in front unless the message already has it, so the user sees it once. For
    // stdout there is no path to name.
    if (path != "-" && error.find(path) == std::string::npos) error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace

std::string ChartLibraryPath() {
  // The environment variable comes first, unless it is unset or empty; the macro of the same name,
  // fixed when the program is built, is the fallback.
  const char* path = std::getenv("KELVORA_CHART_JS");
  return path && *path ? path : KELVORA_CHART_JS;
}

Histogram FrameHistogram(std::span<const double> samples) {
  // Values that are not finite are dropped before sorting, as a NaN has no place in the order
  // std::sort relies on.
  std::vector<double> x;
  for (const double v : samples)
    if (std::isfinite(v)) x.push_back(v);
  Histogram h;
  // Empty counts tell the caller that there is nothing to draw.
  if (x.empty()) return h;
  std::sort(x.begin(), x.end());
  // Whole-number arithmetic keeps the rounding exact. For 200 samples it is 199999 / 1000 = 199,
  // so the largest one falls above the range; for 100 it is 100 and for 1 it is 1. The rank thus
  // stays between 1 and n, and rank - 1 is a valid index.
  const std::size_t rank = (995 * x.size() + 999) / 1000;  // ceil(0.995 n)
  const double lo = x.front(), hi = x[rank - 1];
  h.counts.assign(kHistogramBins, 0);
  // Equal ends would make the bins zero wide and the division further down 0 / 0, so a small range
  // is made up around the value.
  if (hi == lo) {
    // The range is one per cent of the value, or 0.001 when the value is zero. For 2 ms that is
    // 0.02, from 1.99 to 2.01.
    const double span = lo != 0 ? std::abs(lo) / 100 : 0.001;
    h.lo = lo - span / 2;
    h.width = span / static_cast<double>(kHistogramBins);
    // The samples equal to the common value go to the middle bin, so the bar stands at the centre.
    // Those left over are larger, since `lo` is the minimum, and count as above.
    for (const double v : x) ++(v == lo ? h.counts[kHistogramBins / 2] : h.above);
    return h;
  }
  h.lo = lo;
  h.width = (hi - lo) / static_cast<double>(kHistogramBins);
  for (const double v : x) {
    // Slow outliers are counted but not drawn, so a few of them do not squeeze the rest into a
    // handful of bins. MeshSection gives their number in the subtitle.
    if (v > hi) {
      ++h.above;
      continue;
    }
    // The largest shown sample belongs to the last bin.
    const auto bin = static_cast<std::size_t>((v - lo) / (hi - lo) * static_cast<double>(kHistogramBins));
    // For v == hi the quotient is exactly 1 and the index equals kHistogramBins, one past the end,
    // which the minimum brings back to the last bin.
    ++h.counts[std::min(bin, kHistogramBins - 1)];
  }
  return h;
}

bool WriteHtmlReport(const nlohmann::json& run, const Comparison* comparison, const std::string& path,
                     std::string& error) {
  std::string library;
  // The library is read first, so if it cannot be had, the call fails before the run is checked or
  // the output is touched.
  if (!ReadChartLibrary(library, error)) return false;
  // A comparison's page shows the new run's charts too, when given it.
  return Write(run, !comparison || !run.is_null(), path, error,
               [&](const Document* d) { return HtmlPage(d, comparison, library); });
}

bool WriteCsv(const nlohmann::json& run, const Comparison* comparison, const std::string& path,
              std::string& error) {
  // With a comparison the run is neither read nor checked and may be null. Without one, Write
  // passes a document, so the `*d` below is reached only with a valid pointer.
  return Write(run, !comparison, path, error,
               [&](const Document* d) { return comparison ? CompareCsv(*comparison) : RunCsv(*d); });
}

bool WriteMarkdown(const nlohmann::json& run, const Comparison* comparison, const std::string& path,
                   std::string& error) {
  // Follows the same rule as WriteCsv: a comparison replaces the run's report. Only the HTML page
  // can show both together.
  return Write(run, !comparison, path, error,
               [&](const Document* d) { return comparison ? CompareMarkdown(*comparison) : RunMarkdown(*d); });
}

}  // namespace kelvora::bench
