/*
 * Draws a block of progress rows on an output stream, or writes plain lines where the output is no
 * terminal. A row is added first and then changed through step(), finish() and stopping(); each
 * change ends either in redraw() of the whole block or in plain(). Both modes work on the same
 * rows, and a count of drawn lines tells redraw() how far the cursor has to climb. Whatever else
 * is written below the rows has to reset that count, as note() does. The change from rows to plain
 * lines can come in the middle of a run and is not undone.
 */
#include "cli/Board.h"

#include <algorithm>

namespace hub::cli {
namespace {

constexpr const char* green = "\x1b[32m";
constexpr const char* red = "\x1b[31m";
constexpr const char* dim = "\x1b[2m";
constexpr const char* reset = "\x1b[0m";

// Bytes after the first of a UTF-8 character have 10 as their top bits: "…" is three bytes, and
// the last two match here.
bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

std::string repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

std::string padded(const std::string& text, std::size_t columns) {
  const std::size_t have = columnsOf(text);
  return have >= columns ? text : text + std::string(columns - have, ' ');
}

// Words without their numbers: "Installing… 45%" and "Installing… 47%" are one stage.
std::string stage(const std::string& words) {
  std::string s;
  for (char c : words)
    if (!(c >= '0' && c <= '9') && c != '%') s += c;
  return s;
}

}  // namespace

std::size_t columnsOf(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if (!continuation(c)) ++n;
  return n;
}

std::string cutTo(const std::string& text, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continuation(static_cast<unsigned char>(text[i]))) continue;
    // The cut waits for the first byte of the next character, so the trailing bytes of the last
    // one kept are already inside: "a…b" cut to 2 gives "a…", four bytes.
    if (seen == columns) return text.substr(0, i);
    ++seen;
  }
  return text;
}

Board::Board(std::ostream& out, Look look) : out_(out), look_(std::move(look)) {}

Board::~Board() {
  if (cursorHidden_) out_ << "\x1b[?25h" << std::flush;
}

Board::Row* Board::find(const std::string& key) {
  for (Row& r : rows_)
    if (r.key == key) return &r;
  return nullptr;
}

void Board::add(const std::string& key, const std::string& name, const std::string& detail) {
  if (find(key)) return;
  // Drawn with its first step, so a terminal never shows a row without its bar.
  rows_.push_back(Row{key, name, detail, {}, {}, std::nullopt});
  if (look_.terminal && static_cast<int>(rows_.size()) >= (look_.height ? look_.height() : 24)) becomePlain();
}

// The cursor cannot climb above the screen: with more rows than lines, the rows drawn so far
// are wiped and every row goes on as plain lines.
void Board::becomePlain() {
  // Up to the first drawn row, then erase from there to the end of the screen.
  if (drawn_ > 0) out_ << "\x1b[" << drawn_ << "A\r\x1b[J";
  if (cursorHidden_) out_ << "\x1b[?25h";
  drawn_ = 0;
  cursorHidden_ = false;
  look_.terminal = false;
  // A row just added has no words yet; its first step writes its line.
  for (const Row& r : rows_)
    if (!r.words.empty()) plain(r.name + ": " + r.words);
}

void Board::step(const std::string& key, std::optional<int> pct, const std::string& words,
                 const std::string& detail) {
  Row* row = find(key);
  if (!row || row->finished) return;
  if (pct) pct = std::clamp(*pct, 0, 100);
  // A bar never moves backwards, whatever order the reports come in.
  if (pct && row->pct && *pct < *row->pct) pct = row->pct;
  // A copy, since the row's words are overwritten next and the log rule below compares old with
  // new.
  const std::string said = row->words;
  row->pct = pct;
  row->words = words;
  if (!detail.empty()) row->detail = detail;
  if (look_.terminal) return redraw();
  // A log gets a line when the stage changes and at each tenth, not for every percent.
  const int tenth = pct ? *pct / 10 : -1;
  // From "Installing… 45%" to 47% the stage and the tenth (4) stay the same, so nothing is
  // written; 50% makes the tenth 5 and gets a line.
  if (words == said || (stage(words) == stage(said) && tenth == row->shownTenth)) return;
  row->shownTenth = tenth;
  plain(row->name + ": " + words);
}

void Board::finish(const std::string& key, bool ok, const std::string& summary) {
  Row* row = find(key);
  if (!row || row->finished) return;
  // From here on step(), stopping() and a second finish() pass over the row, so a late report
  // cannot replace its summary.
  row->finished = true;
  row->ok = ok;
  row->summary = summary;
  if (look_.terminal) return redraw();
  plain(summary);
}

void Board::stopping() {
  if (rows_.empty()) return;
  for (Row& r : rows_)
    if (!r.finished) {
      r.stopping = true;
      if (!look_.terminal) plain(r.name + ": Stopping…");
    }
  if (look_.terminal) redraw();
}

void Board::note(const std::string& text) {
  if (!look_.terminal) return plain(text);
  out_ << (look_.colour ? std::string(dim) + text + reset : text) << '\n' << std::flush;
  // Below the rows now: later redraws would have to climb over it.
  drawn_ = 0;
}

void Board::plain(const std::string& line) {
  std::string clean;
  // Bytes from 0x80 up stay, which keeps UTF-8 text whole while escape sequences lose their ESC.
  for (char c : line)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
  out_ << clean << '\n' << std::flush;
}

std::string Board::render(const Row& row, std::size_t nameWidth, int columns) const {
  // The last column stays free: a row that wrapped would take two lines, and redraw() would climb
  // too few.
  const std::size_t limit = static_cast<std::size_t>(std::max(columns - 1, 10));
  auto paint = [this](const char* colour, const std::string& text) {
    return look_.colour && !text.empty() ? colour + text + reset : text;
  };
  if (row.finished) {
    const std::string mark = look_.unicode ? (row.ok ? "✓ " : "✗ ") : "";
    const std::string text = cutTo(mark + row.summary, limit);
    if (!look_.colour) return text;
    // Colour goes on after the cut, because escape codes would count as columns. Only the mark is
    // painted; "✓ " is four bytes, fewer if the cut shortened it.
    const std::size_t markBytes = std::min(mark.size(), text.size());
    return paint(row.ok ? green : red, text.substr(0, markBytes)) + text.substr(markBytes);
  }
  const std::string name = padded(cutTo(row.name, nameWidth), nameWidth);
  const std::string detail = row.stopping ? "Stopping…" : row.detail;
  if (!row.pct) {
    const std::string rest = row.stopping || row.words.empty() ? detail : row.words;
    const std::string text = name + "  " + rest;
    if (columnsOf(text) > limit) return cutTo(text, limit);
    return name + "  " + paint(dim, rest);
  }
  const int pct = *row.pct;
  const std::string percent = (pct < 10 ? "  " : pct < 100 ? " " : "") + std::to_string(pct) + "%";
  // name, two spaces, [bar], two spaces, percent, two spaces, detail
  const int room = static_cast<int>(limit) -
                   static_cast<int>(nameWidth + 2 + 2 + 2 + percent.size() + 2 + columnsOf(detail));
  // With 80 columns, a name width of 10, "  5%" and "AU, VST3", the room is 79 - 30 = 49, so the
  // bar gets its most, 40. At 45% that fills 18 cells.
  const int barWidth = std::clamp(room, 10, 40);
  const int filled = barWidth * pct / 100;
  const std::string full = look_.unicode ? "█" : "#", empty = look_.unicode ? "░" : "-";
  const std::string bar = repeat(full, filled), rest = repeat(empty, barWidth - filled);
  const std::string plainText = name + "  [" + bar + rest + "]  " + percent + "  " + detail;
  if (columnsOf(plainText) > limit) return cutTo(plainText, limit);
  return name + "  [" + paint(green, bar) + rest + "]  " + percent + "  " + paint(dim, detail);
}

void Board::redraw() {
  if (!cursorHidden_) {
    out_ << "\x1b[?25l";
    cursorHidden_ = true;
  }
  if (drawn_ > 0) out_ << "\x1b[" << drawn_ << "A\r";
  std::size_t nameWidth = 0;
  for (const Row& r : rows_) nameWidth = std::max(nameWidth, columnsOf(r.name));
  const int columns = look_.width ? look_.width() : 80;
  // A long name gets a third of the width at most, 26 of 80 columns, but never less than 8 are
  // allowed for.
  nameWidth = std::min<std::size_t>(nameWidth, static_cast<std::size_t>(std::max(columns / 3, 8)));
  for (const Row& r : rows_) out_ << "\x1b[2K" << render(r, nameWidth, columns) << '\n';
  drawn_ = rows_.size();
  out_ << std::flush;
}

}  // namespace hub::cli
