#pragma once
/// How the command line shows work on several plug-ins at once. On a terminal: one row per
/// plug-in (name, bar, percent, formats) redrawn in place, each ending as a one-line summary.
/// Anywhere else: one plain line per step, no control characters.

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace hub::cli {

class Board {
 public:
  struct Look {
    bool terminal = false;  ///< rows redrawn in place; otherwise plain lines
    bool colour = false;
    bool unicode = false;  ///< block characters and marks; otherwise ASCII
    /// Columns of the terminal, asked before each redraw.
    std::function<int()> width = [] { return 80; };
    /// Lines of the terminal: more rows than fit cannot be redrawn in place.
    std::function<int()> height = [] { return 24; };
  };

  Board(std::ostream& out, Look look);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  /// A new row; `detail` (formats, or what is happening) stands after the bar.
  void add(const std::string& key, const std::string& name, const std::string& detail);
  /// The row's progress: a percentage (nullopt: no bar, for work without one) and the words
  /// a plain line shows for it. A plain line is written only when the words change or the
  /// percentage passes another tenth.
  void step(const std::string& key, std::optional<int> pct, const std::string& words,
            const std::string& detail = {});
  /// The row's last state, one line.
  void finish(const std::string& key, bool ok, const std::string& summary);
  /// Every unfinished row now says it is stopping.
  void stopping();
  /// A line below the rows, once they are all drawn.
  void note(const std::string& text);

 private:
  struct Row {
    std::string key, name, detail, words, summary;
    std::optional<int> pct;
    int shownTenth = -1;
    bool finished = false, ok = false, stopping = false;
  };
  Row* find(const std::string& key);
  std::string render(const Row& row, std::size_t nameWidth, int columns) const;
  void redraw();
  void plain(const std::string& line);
  void becomePlain();

  std::ostream& out_;
  Look look_;
  std::vector<Row> rows_;
  std::size_t drawn_ = 0;
  bool cursorHidden_ = false;
};

/// Columns that text takes on a terminal (one per character of UTF-8 text).
std::size_t columnsOf(const std::string& text);
/// Text cut to at most `columns` characters (never inside a UTF-8 sequence).
std::string cutTo(const std::string& text, std::size_t columns);

}  // namespace hub::cli
