/*
 * Runs the install, update, remove and Hub update commands as jobs sent over one session. Each
 * command builds a Run, reads what it needs from the library, adds its jobs, waits for the replies
 * in runAll() and lets finish() turn them into summaries, messages and an exit status. Progress
 * events arrive while the session waits and move the board's rows, which are keyed by job id. With
 * JSON output the board stays empty, and events and replies are printed as lines instead.
 */
#include "cli/Packages.h"

#include <glib-unix.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>

#include "cli/Board.h"
#include "cli/Catalogue.h"
#include "cli/Session.h"
#include "plugins/Scan.h"
#include "util/Stop.h"

namespace hub::cli {
namespace {

// ---- where the output goes ---------------------------------------------------------------

/// The terminal's size in one direction, else the variable's, else the usual.
int terminalSize(unsigned short winsize::*field, const char* variable, int usual) {
  winsize size{};
  // The field pointer picks rows or columns. A size of 0 means the terminal doesn't know it, so
  // the variable is asked next.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.*field > 0) return size.*field;
  if (const char* c = std::getenv(variable)) {
    // atoi gives 0 for text that is no number, which falls through to the usual size.
    const int n = std::atoi(c);
    if (n > 0) return n;
  }
  return usual;
}

Board::Look lookOfStdout() {
  Board::Look look;
  const char* term = std::getenv("TERM");
  // An unset TERM still counts as a terminal; only "dumb" rules out drawing in place.
  look.terminal = ::isatty(STDOUT_FILENO) && !(term && std::strcmp(term, "dumb") == 0);
  const char* noColour = std::getenv("NO_COLOR");
  // An empty NO_COLOR doesn't switch colour off; it needs a value.
  look.colour = look.terminal && !(noColour && *noColour);
  // A program starts in the "C" locale, so the user's has to be set before nl_langinfo can report
  // its character set.
  std::setlocale(LC_CTYPE, "");
  look.unicode = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  look.width = [] { return terminalSize(&winsize::ws_col, "COLUMNS", 80); };
  look.height = [] { return terminalSize(&winsize::ws_row, "LINES", 24); };
  return look;
}

void printLine(const Json& value) {
  std::cout << line(value) << std::endl;
}

// ---- Ctrl+C ------------------------------------------------------------------------------

/// The first Ctrl+C (or SIGTERM) asks the work to stop where it can without leaving anything
/// half done; a second one ends the process at once. While it waits, a terminal does not echo
/// "^C" into the rows being drawn.
class Interrupts {
 public:
  explicit Interrupts(std::function<void()> onFirst) : onFirst_(std::move(onFirst)) {
    // GLib calls the handler from the main loop, not inside the signal, so it may draw on the
    // board and allocate. It gets this object's address, which is why the class can't be copied
    // and the destructor removes the sources.
    for (int s : {SIGINT, SIGTERM}) sources_.push_back(g_unix_signal_add(s, &Interrupts::on, this));
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
      // Only the copy is changed; saved_ keeps the settings that restore() puts back.
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
      quietened_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
  }
  ~Interrupts() {
    for (guint id : sources_) g_source_remove(id);
    restore();
  }
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // Reads the stop flag that the handler sets, so what the commands see and what the second signal
  // tests are the same thing.
  bool happened() const { return stop::requested(); }

 private:
  void restore() {
    if (quietened_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    quietened_ = false;
  }
  static gboolean on(gpointer self) {
    auto* me = static_cast<Interrupts*>(self);
    if (stop::requested()) {
      // _Exit runs no destructors, so the terminal's settings and the cursor that the board may
      // have hidden are put back here first.
      me->restore();
      if (::isatty(STDOUT_FILENO)) std::cout << "\x1b[?25h" << std::flush;
      std::_Exit(interruptedStatus);
    }
    stop::request();
    if (me->onFirst_) me->onFirst_();
    // Keeps the source alive; without it a second Ctrl+C would not reach this handler.
    return G_SOURCE_CONTINUE;
  }
  std::function<void()> onFirst_;
  std::vector<guint> sources_;
  termios saved_{};
  bool quietened_ = false;
};

// ---- the page's words --------------------------------------------------------------------

enum class Kind { install, update, remove, hub };

std::string progressWords(Kind kind, int pct) {
  if (kind == Kind::remove) return "Moving to the Trash…";
  const std::string verb = kind == Kind::update ? "Updating" : "Installing";
  // The last few percent show no number: 95 gives "Installing… 95%", 96 gives "Finishing…".
  if (pct >= 96) return "Finishing…";
  if (pct <= 0) return verb + "…";
  return verb + "… " + std::to_string(pct) + "%";
}

std::string hubPhaseWords(const std::string& phase, int pct) {
  // Held at 99, since a finished download is not yet a finished update.
  if (phase == "download") return "Downloading the update… " + std::to_string(std::clamp(pct, 0, 99)) + "%";
  if (phase == "install") return "Installing the update… Confirm with your password if you are asked.";
  return "Preparing the update…";
}

std::string plural(std::size_t n, const std::string& one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

bool ok(const Json& reply) {
  return json::optBool(reply, "ok").value_or(false);
}

// An error that is missing or just blanks gets a general sentence, so a failure never prints an
// empty message.
std::string errorText(const Json& reply) {
  const std::string e = json::string(reply, "error");
  return e.find_first_not_of(" \t\r\n") == std::string::npos ? "Something went wrong. Try again." : e;
}

Json formatChoice(const Json& formats) {
  Json choice = Json::object();
  // Each known format gets an explicit true or false: a missing one becomes false, and keys the
  // scan doesn't know are dropped.
  for (const auto& f : Scan::formats()) choice[f.id] = json::optBool(formats, f.id).value_or(false);
  return choice;
}

// ---- one run over several plug-ins -------------------------------------------------------

struct Job {
  std::string id;
  std::string name;
  Json body;  ///< null: answered without the bridge (reply already set)
  std::optional<Json> reply;
};

// Holds one command's jobs together with the board, the signal handling and the session. The
// member order matters: the session is built last and destroyed first, so the board is there for
// its events. The interrupt callback also uses the board, which is built after it; that holds
// because the callback waits for the main loop.
class Run {
 public:
  Run(Kind kind, Output output)
      : kind_(kind),
        output_(output),
        interrupts_([this] { board_.stopping(); }),
        board_(std::cout, lookOfStdout()),
        session_([this](const Json& event) { onEvent(event); }) {}

  Session& session() { return session_; }
  bool json() const { return output_.json; }

  /// The library record, or nullopt after saying why there is none (status 1).
  std::optional<Json> library(bool quiet = false) {
    // Any reply without an object as its data counts as not signed in. A good one also refreshes
    // the ids kept for the completions, so each call here has that side effect.
    Json reply = session_.send(request("library"));
    if (!ok(reply)) {
      if (!quiet) std::cerr << errorText(reply) << '\n';
      return std::nullopt;
    }
    const Json* lib = json::find(reply, "data");
    if (!lib || !lib->is_object()) {
      if (!quiet) std::cerr << "Not signed in. Sign in with “quorhub signin EMAIL”.\n";
      return std::nullopt;
    }
    rememberIds(*lib);
    return *lib;
  }

  /// The format choice of the settings, as the page sends it.
  Json settingsChoice() {
    Json reply = session_.send(request("settings"));
    const Json data = json::object(reply, "data");
    const Json* formats = json::find(data, "formats");
    // Without formats in the settings, AU and VST3 are both taken as chosen.
    return formatChoice(formats ? *formats : Json{{"au", true}, {"vst3", true}});
  }

  void add(Job job, const std::string& detail) {
    if (!json()) {
      board_.add(job.id, job.name, detail);
      // Board::add() draws nothing by itself; this first step makes the row appear. Removing has
      // no percentage, so its row gets no bar.
      board_.step(job.id, kind_ == Kind::remove ? std::nullopt : std::optional<int>(0),
                  progressWords(kind_, 0));
    }
    // Last, because the move empties the job that the board calls above read from.
    jobs_.push_back(std::move(job));
  }

  /// Posts every job at once and waits for all replies.
  void runAll() {
    std::size_t waiting = 0;
    for (Job& job : jobs_) {
      // Answered without the bridge: its result is printed straight away and it isn't waited for.
      if (job.reply) {
        result(job);
        continue;
      }
      // Counted before the post, so the count is right even if the reply comes back at once.
      ++waiting;
      // The callback keeps references to the job and to the local counter. So all jobs have to be
      // added before runAll(), as growing the vector would move them, and this function has to
      // wait for the replies before it returns.
      session_.post(job.body, [this, &job, &waiting](Json reply) {
        job.reply = std::move(reply);
        --waiting;
        result(job);
      });
    }
    session_.runUntil([&waiting] { return waiting == 0; });
    session_.settle();
  }

  std::vector<Job>& jobs() { return jobs_; }
  Board& board() { return board_; }

  /// Ends every row with its summary and the failures' messages on standard error; the
  /// exit status.
  int finish(const std::function<std::string(const Job&)>& success, const std::string& failure) {
    std::vector<std::string> messages;
    bool anyFailed = false;
    for (const Job& job : jobs_) {
      // A job that got no reply counts as failed, with "Stopped." as its message. The success
      // callback therefore runs only with a reply whose ok is true, and may read it without a
      // check.
      const bool good = job.reply && ok(*job.reply);
      anyFailed = anyFailed || !good;
      if (!json()) board_.finish(job.id, good, good ? success(job) : job.name + failure);
      const std::string message = job.reply ? errorText(*job.reply) : "Stopped.";
      // Which plug-in failed matters only when there are plug-ins to tell apart.
      if (!good) messages.push_back(kind_ == Kind::hub ? message : job.id + ": " + message);
    }
    // The messages wait until all rows have ended: text on standard error between two redraws
    // would shift the lines the board climbs over.
    std::cout << std::flush;
    for (const auto& m : messages) std::cerr << m << '\n';
    // An interruption outranks the rest: the status is 130 even when each job succeeded or some
    // failed.
    if (interrupts_.happened()) return interruptedStatus;
    return anyFailed ? 1 : 0;
  }

  bool interrupted() const { return interrupts_.happened(); }

 private:
  void onEvent(const Json& event) {
    // With JSON output events go out as they came, and the board is not touched.
    if (json()) return printLine(event);
    const std::string name = json::string(event, "event");
    const Json data = json::object(event, "data");
    if (name == "progress") {
      const int pct = static_cast<int>(json::int64(data, "pct", 0));
      board_.step(json::string(data, "id"), pct, progressWords(kind_, pct));
    } else if (name == "hubProgress") {
      const int pct = static_cast<int>(json::int64(data, "pct", 0));
      const std::string phase = json::string(data, "phase");
      // "hub" is the key under which hubUpdate() adds its row; under another key the step would
      // find no row and do nothing.
      board_.step("hub", pct, hubPhaseWords(phase, pct), phase == "install" ? "installing" : "downloading");
    }
  }

  void result(const Job& job) {
    if (!json() || !job.reply) return;
    Json line = *job.reply;
    // A reply that is no object is wrapped, since the id and the function name need an object to
    // go into.
    if (!line.is_object()) line = Json{{"reply", line}};
    line["id"] = job.id;
    // A job answered here has a null body, so its line carries no "fn".
    if (job.body.is_object()) line["fn"] = json::string(job.body, "fn");
    printLine(line);
  }

  Kind kind_;
  Output output_;
  Interrupts interrupts_;
  Board board_;
  Session session_;
  std::vector<Job> jobs_;
};

// Keeps the first of each id in the order given: a, b, a becomes a, b. A repeated id would
// otherwise be sent twice while sharing one row.
std::vector<std::string> unique(const std::vector<std::string>& ids) {
  std::vector<std::string> seen;
  for (const auto& id : ids)
    if (std::find(seen.begin(), seen.end(), id) == seen.end()) seen.push_back(id);
  return seen;
}

/// The formats an install of p with this choice puts in place: the chosen and the already
/// installed ones the catalogue offers.
std::string formatsPlaced(const Product& p, const Json& choice) {
  std::vector<std::string> placed;
  // With VST3 chosen, AU already installed and both offered, the text is "AU, VST3"; a chosen
  // format that isn't offered is left out.
  for (const auto& f : p.offered)
    if (json::optBool(choice, f).value_or(false) ||
        std::find(p.installedFormats.begin(), p.installedFormats.end(), f) != p.installedFormats.end())
      placed.push_back(f);
  return placed.empty() ? "—" : formatList(placed);
}

Job installJob(const Json& lib, const std::string& id, const Json& choice, std::string* detail) {
  const Json* record = findRecord(lib, id);
  // An id the library doesn't have still becomes a job under its own name, so the bridge gives the
  // answer for it.
  const Product p = record ? productOf(*record) : Product{id, id, {}, {}, {}, false};
  *detail = record ? formatsPlaced(p, choice) : "";
  return Job{id, p.name, request("install", Json::array({id, choice})), std::nullopt};
}

/// "Halcyon is installed (1.2.0)" with the version the library shows now.
std::string installedSentence(const std::optional<Json>& lib, const Job& job, const std::string& verb) {
  const Json* record = lib ? findRecord(*lib, job.id) : nullptr;
  const auto version = record ? productOf(*record).installed : std::nullopt;
  return job.name + " " + verb + (version ? " (" + *version + ")" : "");
}

}  // namespace

int install(const std::vector<std::string>& ids, const std::optional<Json>& override, Output output) {
  Run run(Kind::install, output);
  // A choice from the caller spares the request for the settings; both ways lead through the same
  // format list.
  const Json choice = override ? formatChoice(*override) : run.settingsChoice();
  auto lib = run.library();
  if (!lib) return 1;
  // A Ctrl+C during the requests above ends here, before a row is drawn or an install is sent.
  if (run.interrupted()) return interruptedStatus;
  for (const auto& id : unique(ids)) {
    std::string detail;
    Job job = installJob(*lib, id, choice, &detail);
    run.add(std::move(job), detail);
  }
  run.runAll();
  // Asked again after the work so that the summaries show the new versions; quiet, because without
  // it they merely lose the version in brackets.
  const auto now = run.library(true);
  return run.finish([&](const Job& j) { return installedSentence(now, j, "is installed"); },
                    " wasn’t installed");
}

int update(const std::vector<std::string>& asked, Output output) {
  Run run(Kind::update, output);
  const Json choice = run.settingsChoice();
  auto lib = run.library();
  if (!lib) return 1;
  if (run.interrupted()) return interruptedStatus;
  const bool all = asked.empty();
  std::vector<std::string> ids;
  if (all) {
    // Without names, only plug-ins with a newer version become jobs, so the local answers further
    // down concern ids the user typed.
    for (const Product& p : productsOf(*lib))
      if (p.update) ids.push_back(p.id);
    if (ids.empty()) {
      if (!output.json) std::cout << "Everything is up to date\n";
      return 0;
    }
  } else {
    ids = unique(asked);
  }
  for (const auto& id : ids) {
    std::string detail;
    Job job = installJob(*lib, id, choice, &detail);
    if (const Json* record = findRecord(*lib, id)) {
      const Product p = productOf(*record);
      // Answered here, without a call: nothing to send the bridge.
      if (!p.installed || !p.update) job.body = Json();
      if (!p.installed) {
        job.reply =
            Json{{"ok", false},
                 {"error", p.name + " isn’t installed. Install it with “quorhub install " + id + "”."},
                 {"code", "error"}};
      } else if (!p.update) {
        // Already up to date counts as success: the row ends well and the status stays 0.
        job.reply = Json{{"ok", true}, {"data", nullptr}};
      }
    }
    run.add(std::move(job), detail);
  }
  run.runAll();
  const auto now = run.library(true);
  const int status =
      run.finish([&](const Job& j) { return installedSentence(now, j, "is up to date"); }, " wasn’t updated");
  // The closing count goes below the finished rows, and only when no plug-ins were named. A job
  // without a good reply counts as failed, as it does in finish().
  if (all && !output.json && status != interruptedStatus) {
    std::size_t failed = 0;
    for (const Job& j : run.jobs()) failed += j.reply && ok(*j.reply) ? 0 : 1;
    run.board().note(failed ? plural(failed, "update") + " didn’t finish"
                            : plural(ids.size(), "plug-in") + " updated");
  }
  return status;
}

int remove(const std::vector<std::string>& ids, Output output) {
  Run run(Kind::remove, output);
  // Names come from the library when there is one; removing works without it.
  const auto lib = run.library(true);
  for (const auto& id : unique(ids)) {
    const Json* record = lib ? findRecord(*lib, id) : nullptr;
    const Product p = record ? productOf(*record) : Product{id, id, {}, {}, {}, false};
    run.add(Job{id, p.name, request("uninstall", Json::array({id})), std::nullopt},
            formatList(p.installedFormats));
  }
  run.runAll();
  // Called for its side effect: it notes the ids again, so the completions no longer offer the
  // removed plug-ins as installed.
  if (lib) run.library(true);
  return run.finish(
      [](const Job& j) {
        const Json* n = json::find(*j.reply, "data");
        // Success alone doesn't mean something moved: a reply whose data is 0 or no number reads
        // as "wasn’t installed", still with status 0.
        const bool moved = n && n->is_number() && n->get<double>() > 0;
        return j.name + (moved ? " moved to the Trash" : " wasn’t installed");
      },
      " is still installed");
}

int hubUpdate(bool checkOnly, Output output) {
  Run run(Kind::hub, output);
  Json offer = run.session().send(request("hubUpdate"));
  if (output.json) {
    Json line = offer.is_object() ? offer : Json::object();
    // Printed before the checks below, so JSON output has a line for a failed check and for no
    // update as well.
    line["fn"] = "hubUpdate";
    printLine(line);
  }
  if (!ok(offer)) {
    std::cerr << errorText(offer) << '\n';
    return 1;
  }
  const Json* record = json::find(offer, "data");
  const std::string version = record ? json::string(*record, "version") : "";
  // A good reply without a record means there is no newer version, which is a success.
  if (!record || !record->is_object()) {
    if (!output.json) std::cout << "You have the newest version.\n";
    return 0;
  }
  if (checkOnly) {
    if (!output.json) std::cout << "Version " << version << " is ready to install.\n";
    return 0;
  }
  if (run.interrupted()) return interruptedStatus;
  const std::string name = "QuorDSP Hub" + (version.empty() ? "" : " " + version);
  if (!output.json) {
    run.board().add("hub", name, "downloading");
    run.board().step("hub", 0, "Preparing the update…");
  }
  // Put in directly, because Run::add() would start the row with the words for plug-ins. The id
  // has to be "hub", the key of the row above and of the progress events.
  run.jobs().push_back(Job{"hub", name, request("hubInstall"), std::nullopt});
  run.runAll();
  Job& job = run.jobs().front();
  // Someone else was quicker: the Hub already has the newest version.
  if (job.reply && json::string(*job.reply, "code") == "current") {
    // The sentence is taken before the reply is replaced. With the reply now ok, finish() shows
    // that sentence as the summary and returns 0, unless the run was interrupted.
    const std::string said = errorText(*job.reply);
    job.reply = Json{{"ok", true}, {"data", nullptr}};
    return run.finish([&](const Job&) { return said; }, "");
  }
  return run.finish(
      [](const Job&) { return std::string("The update is installed. The Hub reopens in a moment."); },
      " wasn’t updated");
}

}  // namespace hub::cli
