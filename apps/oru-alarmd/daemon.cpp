/*
 * Runs the daemon as a single-threaded epoll loop that rings records when they fall due and
 * answers JSON requests, one per line, from local clients. Start must succeed before Run: it takes
 * the lock, opens the store, listens on the socket and catches up on what is due. _records is a
 * copy of the store, refreshed by Reload after changes. Evaluate rings what is due and Arm then
 * sets the one timer to the earliest moment left; the timer, a zone change and a saved record all
 * lead through that pair. Request lines pass from ReadClient through Handle, which checks their
 * form, to Dispatch, which acts on them.
 */
#include "daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "notifier.h"
#include "paths.h"
#include "schedule.h"

namespace alarmd {

namespace {

using json = nlohmann::json;

// Bounds the ring history that status shows. The history is kept in memory and starts empty with
// each run.
constexpr size_t kKeptRings = 20;
constexpr const char* kLateMark = "（迟到）";

// The envelope of a successful answer. Methods with nothing to report pass nullptr, so "result" is
// present in every success.
json Answer(json result) {
    return json{{"ok", true}, {"result", std::move(result)}};
}

json Failure(const std::string& error) {
    return json{{"ok", false}, {"error", error}};
}

// Stamps lines with the system clock rather than Now(), so the log keeps real times under an
// injected clock too. std::endl flushes each line at once.
void Log(const std::string& line) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::cerr << LocalText(ms) << " oru-alarmd: " << line << std::endl;
}

// Has to be called right after the failing call, before another one changes errno.
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The arguments each method takes, by name for the error text.
struct MethodShape {
    const char* name;
    std::vector<const char*> args;
};

// Handle checks the number of arguments against this table, and Dispatch indexes `args` relying on
// it. A new method needs a row here and a branch in Dispatch; without the branch it would be
// treated as a save.
const std::vector<MethodShape>& Methods() {
    static const std::vector<MethodShape> methods = {
        {"createRemind", {"clock record", "media record"}},
        {"updateRemind", {"clock record", "media record"}},
        {"deleteRemind", {"clock record"}},
        {"createAlarmClock", {"clock record", "media record"}},
        {"getAlarmClockSetting", {}},
        {"status", {}},
        {"setClock", {"Unix milliseconds"}},
        {"setTimeZone", {"TZ value"}},
    };
    return methods;
}

// stoll throws on text without a number and on overflow; both end in the error below. Comparing
// `used` with the length refuses trailing text such as "12x".
engine::ErrorOr<int64_t> ParseMs(const std::string& text) {
    try {
        size_t used = 0;
        const long long value = std::stoll(text, &used);
        if (used == text.size()) {
            return static_cast<int64_t>(value);
        }
    } catch (const std::exception&) {
    }
    return engine::Error{"\"" + text + "\" is not a whole number of milliseconds"};
}

}  // namespace

// One connection. `in` holds the start of a line whose newline hasn't come yet, `out` the answer
// bytes the socket hasn't taken yet.
struct Daemon::Client {
    int fd = -1;
    std::string in;
    std::string out;
    // Inside a line that grew past kMaxRequestLine: its rest is dropped.
    bool discarding = false;
};

Daemon::Daemon(DaemonOptions options) : _options(std::move(options)) {
    _injectedNow = _options.injectedClockMs.value_or(0);
}

Daemon::~Daemon() {
    for (auto& [fd, client] : _clients) {
        ::close(fd);
    }
    if (_listenFd >= 0) {
        ::close(_listenFd);
        // Only the daemon holding the lock owns the socket's name.
        ::unlink(SocketPath(_options.runtimeDir).c_str());
    }
    // _lockFd comes last on purpose: the socket's name is removed above while the lock is still
    // held. Released earlier, the lock could go to a new daemon whose fresh socket would then be
    // unlinked here.
    for (int fd : {_epollFd, _timerFd, _signalFd, _zoneFd, _lockFd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// The time that scheduling goes by, in Unix milliseconds. Under an injected clock it stands still
// between setClock requests.
int64_t Daemon::Now() const {
    if (_options.injectedClockMs) {
        return _injectedNow;
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// The lock comes before the rest because the later steps assume a single daemon: opening the
// database, writing the pid and removing an old socket. On an error or kAlreadyRunning the
// destructor closes what was opened.
engine::ErrorOr<Daemon::StartResult> Daemon::Start() {
    TRY(EnsurePrivateFolder(_options.runtimeDir));
    const auto lockPath = LockPath(_options.runtimeDir);
    _lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (_lockFd < 0) {
        return engine::Error{errno, Errno("cannot open " + lockPath.string())};
    }
    // The kernel drops the lock when its holder dies, so a killed daemon leaves none behind. A
    // lock already held is an ordinary result, not an error.
    if (::flock(_lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return StartResult::kAlreadyRunning;
        }
        return engine::Error{errno, Errno("cannot lock " + lockPath.string())};
    }
    // The pid in the lock tells `stop` whom to end.
    const std::string pid = std::to_string(getpid()) + "\n";
    // The file is emptied only now that the lock is held. Truncating it at open would let a second
    // daemon wipe the pid of the running one.
    if (::ftruncate(_lockFd, 0) != 0 || ::pwrite(_lockFd, pid.data(), pid.size(), 0) < 0) {
        return engine::Error{errno, Errno("cannot write " + lockPath.string())};
    }

    std::error_code ec;
    std::filesystem::create_directories(_options.dataDir, ec);
    if (ec) {
        return engine::Error{"cannot create " + _options.dataDir.string() + ": " + ec.message()};
    }
    TRY(_store.Open(_options.dataDir / "alarmd.db"));

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // The signals must be blocked for signalfd to receive them. Left unblocked, SIGTERM would end
    // the process on the spot, without the destructor's clean-up.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    _signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    _epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (_signalFd < 0 || _epollFd < 0) {
        return engine::Error{errno, Errno("cannot set up the event loop")};
    }

    const auto socketPath = SocketPath(_options.runtimeDir);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strcpy below relies on this: the path and its terminating zero must fit in sun_path.
    if (socketPath.native().size() >= sizeof address.sun_path) {
        return engine::Error{"the socket path " + socketPath.string() + " is too long"};
    }
    std::strcpy(address.sun_path, socketPath.c_str());
    // A socket left by a daemon that was killed; the lock says none runs.
    ::unlink(socketPath.c_str());
    // Non-blocking because Accept takes connections until none is left; a blocking accept would
    // then halt the whole loop.
    _listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (_listenFd < 0 ||
        ::bind(_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(_listenFd, 16) != 0) {
        return engine::Error{errno, Errno("cannot listen on " + socketPath.string())};
    }

    // The descriptor stored in the event is what Run goes by to tell the sources apart.
    auto watch = [this](int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(_epollFd, EPOLL_CTL_ADD, fd, &event);
    };
    watch(_listenFd);
    watch(_signalFd);
    // An injected clock moves only by request, and that request evaluates the records itself, so
    // neither a timer nor a zone watch is needed. Arm does nothing while _timerFd is negative.
    if (!_options.injectedClockMs) {
        // The realtime clock counts Unix time, as the due moments do, so Arm can hand them over as
        // they are.
        _timerFd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
        if (_timerFd < 0) {
            return engine::Error{errno, Errno("cannot create the timer")};
        }
        watch(_timerFd);
        WatchZone();
    }
    // Rings what fell due while no daemon ran. Evaluate goes before Arm so that the timer is set
    // from the records as they stand after those rings.
    Reload();
    Evaluate();
    Arm();
    return StartResult::kStarted;
}

// A failure here is logged and startup goes on, since ringing works without the watch.
void Daemon::WatchZone() {
    // /etc/localtime is usually a link that a zone change replaces, so the
    // folder is watched for that name.
    _zoneFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (_zoneFd < 0) {
        Log(Errno("time-zone changes go unnoticed until the next ring; inotify"));
        return;
    }
    // The mask covers a link that is created or renamed into place as well as a file rewritten,
    // removed or given new attributes.
    if (::inotify_add_watch(_zoneFd, "/etc",
                            IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_ATTRIB) < 0) {
        Log(Errno("time-zone changes go unnoticed until the next ring; watching /etc"));
        ::close(_zoneFd);
        // Marks the descriptor as gone, so the destructor doesn't close the same number a second
        // time.
        _zoneFd = -1;
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = _zoneFd;
    ::epoll_ctl(_epollFd, EPOLL_CTL_ADD, _zoneFd, &event);
}

// When the read fails the old records stay, so the daemon goes on ringing from what it last knew.
// Success replaces the whole list, so references into _records don't outlive this call.
void Daemon::Reload() {
    auto records = _store.All();
    if (!records) {
        Log("cannot read the records: " + records.error().message);
        return;
    }
    _records = std::move(records.value());
}

// Leaves the timer alone, so a caller that has one must call Arm afterwards.
void Daemon::Evaluate() {
    // Read once, so every record is judged against the same moment and repeating ones continue
    // from it.
    const int64_t now = Now();
    bool changed = false;
    for (const auto& stored : _records) {
        const auto due = NextRing(stored.record);
        // A moment equal to now is already due. Records without a next moment are passed over.
        if (!due || *due > now) {
            continue;
        }
        // Rings before the state is stored: a daemon killed between the two rings again at its
        // next start instead of losing the ring.
        Ring(stored, *due, IsLate(stored.record, *due, now));
        // A repeating record looks for its next moment after now, so a run
        // of missed moments rings once; a one-off is done.
        const bool oneOff = RepeatDays(stored.record.info.repeat.value_or("")) == 0;
        // A one-off keeps its reference and is marked fired; a repeating record gets now as its
        // reference and stays unfired. With a daily 08:00 reminder missed for three days and a
        // start at 09:00, it rings once and then looks for a moment after 09:00.
        auto kept = _store.SetRingState(stored.kind, stored.record.info.createDate,
                                        oneOff ? stored.record.reference : now, oneOff);
        if (!kept) {
            Log("cannot keep the ring: " + kept.error().message);
        }
        changed = true;
    }
    // Waits for the loop to end because Reload replaces the list being walked. Without it Arm
    // would still see the moments that have just rung.
    if (changed) {
        Reload();
    }
}

// Each call replaces the previous setting. With no moment ahead `spec` stays zero, which disarms
// the timer.
void Daemon::Arm() {
    if (_timerFd < 0) {
        return;
    }
    std::optional<int64_t> earliest;
    for (const auto& stored : _records) {
        const auto due = NextRing(stored.record);
        if (due && (!earliest || *due < *earliest)) {
            earliest = due;
        }
    }
    itimerspec spec{};
    if (earliest) {
        // A moment already due fires at once (1 ns: zero would disarm).
        const int64_t at = std::max<int64_t>(*earliest, 0);
        // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500,000,000 ns.
        spec.it_value.tv_sec = at / 1000;
        spec.it_value.tv_nsec = (at % 1000) * 1'000'000;
        if (at == 0) {
            spec.it_value.tv_nsec = 1;
        }
    }
    // TFD_TIMER_ABSTIME makes the value a point in time rather than a delay.
    // TFD_TIMER_CANCEL_ON_SET wakes the loop when the system clock is set, so Run can look at the
    // records again.
    if (::timerfd_settime(_timerFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) !=
        0) {
        Log(Errno("cannot arm the timer"));
    }
}

// Shows one ring and records how it went. It doesn't touch the record's own state; Evaluate moves
// that on whether or not the notification was shown.
void Daemon::Ring(const StoredRecord& stored, int64_t dueMs, bool late) {
    const auto& info = stored.record.info;
    RingReport report;
    report.createDate = info.createDate;
    report.title = RingTitle(stored.record.media);
    report.body = info.desc.value_or("");
    // Without a description the body is the record's own time of day, such as "07:05", even when
    // the ring comes late.
    if (report.body.empty()) {
        char time[8];
        std::snprintf(time, sizeof time, "%02d:%02d", info.triggerHour, info.triggerMinutes);
        report.body = time;
    }
    if (late) {
        report.body += kLateMark;
    }
    report.dueMs = dueMs;
    // Read separately from the due moment; the gap between the two shows how late a ring was.
    report.atMs = Now();
    report.late = late;

    Notification notification;
    notification.summary = report.title;
    notification.body = report.body;
    // This flag also picks the sound file below. With no sound folder soundFile stays unset.
    notification.critical = stored.record.media.type == AlarmClockMediaInfo::kTypeAlarm;
    if (!_options.soundDir.empty()) {
        notification.soundFile =
            (_options.soundDir /
             (notification.critical ? "alarm.wav" : "SoundEffect/caller_show_ring.wav"))
                .string();
    }
    report.delivered = Notify(notification, &report.error);
    Log("ring " + report.title + " \"" + report.body + "\" due " + LocalText(dueMs) +
        (late ? " (late)" : "") + (report.delivered ? ", shown" : ", not shown: " + report.error));
    // The report is moved away here, so the log line above has to be written first.
    _rings.push_back(std::move(report));
    while (_rings.size() > kKeptRings) {
        _rings.pop_front();
    }
}

void Daemon::ZoneChanged() {
    // glibc reads the zone file again only when TZ's text changes, so it is
    // set aside and back.
    const char* tz = std::getenv("TZ");
    // Copied because the setenv below may invalidate the text that getenv points to. `tz` itself
    // is used afterwards only to tell a set TZ from an unset one.
    const std::string saved = tz ? tz : "";
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    if (tz) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    // Repeating records seek their next moment from now in the new zone: a
    // time of day that the move skipped is not a missed ring.
    const int64_t now = Now();
    // Say it is 08:00 and a daily record is set for 08:30 when the zone moves an hour ahead. It is
    // now 09:00, and 08:30 would pass for a missed ring unless the reference moves up to now. A
    // reference already at or past now stays, and one-offs are left as they are.
    for (const auto& stored : _records) {
        if (RepeatDays(stored.record.info.repeat.value_or("")) != 0 &&
            stored.record.reference < now) {
            (void)_store.SetRingState(stored.kind, stored.record.info.createDate, now,
                                      stored.record.fired);
        }
    }
    // The callers run Evaluate after this, which needs the new references.
    Reload();
    Log("time zone now " + std::string(tzname[0]) + "/" + tzname[1]);
}

// Turns one request line into one answer. Bad input ends in a Failure, and Dispatch is reached
// only with a known method and the right number of string arguments.
json Daemon::Handle(const std::string& line) {
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded()) {
        return Failure("malformed request: not JSON");
    }
    if (!request.is_object()) {
        return Failure("malformed request: not a JSON object");
    }
    auto method = request.find("method");
    if (method == request.end() || !method->is_string()) {
        return Failure("malformed request: \"method\" must be a string");
    }
    std::vector<std::string> args;
    auto given = request.find("args");
    // Missing or null "args" count as none, so {"method":"status"} is a full request.
    if (given != request.end() && !given->is_null()) {
        if (!given->is_array()) {
            return Failure("malformed request: \"args\" must be an array of strings");
        }
        // Numbers have to come as strings too: setClock takes "1000", not 1000.
        for (const auto& arg : *given) {
            if (!arg.is_string()) {
                return Failure("malformed request: \"args\" must be an array of strings");
            }
            args.push_back(arg.get<std::string>());
        }
    }
    const std::string name = method->get<std::string>();
    for (const auto& shape : Methods()) {
        if (name != shape.name) {
            continue;
        }
        // For createRemind with one argument the answer reads: createRemind takes 2 argument(s)
        // (clock record, media record), not 1.
        if (args.size() != shape.args.size()) {
            std::string wanted;
            for (const char* arg : shape.args) {
                wanted += (wanted.empty() ? "" : ", ") + std::string(arg);
            }
            return Failure(name + " takes " + std::to_string(shape.args.size()) + " argument(s)" +
                           (wanted.empty() ? "" : " (" + wanted + ")") + ", not " +
                           std::to_string(args.size()));
        }
        return Dispatch(name, args);
    }
    return Failure("unknown method \"" + name + "\"");
}

// Methods that take no clock record are answered first; whatever gets past them has its first
// argument parsed as one.
json Daemon::Dispatch(const std::string& method, const std::vector<std::string>& args) {
    if (method == "getAlarmClockSetting") {
        // With no alarm stored the result is null, which is a success and not an error.
        for (const auto& stored : _records) {
            if (stored.kind == Kind::kAlarm) {
                return Answer(ToJson(stored.record.info));
            }
        }
        return Answer(nullptr);
    }
    if (method == "status") {
        return Answer(Status());
    }
    if (method == "setClock" || method == "setTimeZone") {
        // Keeps a daemon on the system clock from having its time or zone moved by a client.
        if (!_options.injectedClockMs) {
            return Failure(method + " needs a daemon started with --injected-clock");
        }
        if (method == "setClock") {
            auto ms = ParseMs(args[0]);
            if (!ms) {
                return Failure(ms.error().message);
            }
            _injectedNow = ms.value();
        } else {
            ::setenv("TZ", args[0].c_str(), 1);
            ::tzset();
            // TZ already holds the new value here, so that is the text ZoneChanged sets aside and
            // puts back.
            ZoneChanged();
        }
        // Arm isn't needed: with an injected clock there is no timer. The rings that the move
        // causes are done before the answer goes out.
        Evaluate();
        return Answer(nullptr);
    }

    auto info = ParseClockInfo(args[0]);
    if (!info) {
        return Failure("bad clock record: " + info.error().message);
    }
    // Only createDate matters for a removal. Nothing becomes due by it, so Evaluate is skipped,
    // but the removed record may have been the earliest, so the timer is set again.
    if (method == "deleteRemind") {
        auto removed = _store.Remove(Kind::kRemind, info->createDate);
        if (!removed) {
            return Failure(removed.error().message);
        }
        Reload();
        Arm();
        return Answer(nullptr);
    }
    auto media = ParseMediaInfo(args[1]);
    if (!media) {
        return Failure("bad media record: " + media.error().message);
    }
    // A save starts the search for the next ring afresh; a one-off whose
    // moment has passed rings at once.
    ScheduledRecord record{std::move(info.value()), std::move(media.value()), Now(), false};
    // An alarm goes through ReplaceAlarm, while createRemind and updateRemind share the same Put.
    auto saved = method == "createAlarmClock" ? _store.ReplaceAlarm(record)
                                              : _store.Put(Kind::kRemind, record);
    if (!saved) {
        Log("cannot save: " + saved.error().message);
        return Failure(saved.error().message);
    }
    // The order matters: Evaluate needs the saved record in _records, and Arm needs what Evaluate
    // leaves. A ring due at once has been shown or has failed before the client gets its answer.
    Reload();
    Evaluate();
    Arm();
    return Answer(true);
}

// Built from memory alone, without reading the store. FormatStatus reads these keys by name, so a
// renamed one would silently show its default there.
json Daemon::Status() {
    json scheduled = json::array();
    for (const auto& stored : _records) {
        const auto& info = stored.record.info;
        const auto next = NextRing(stored.record);
        // Moments go out twice, as milliseconds and as local text. A trigger_time of 0 gives a
        // null trigger_local, and a record with no ring ahead a null next; FormatStatus then shows
        // the time of day and "never".
        scheduled.push_back({
            {"kind", stored.kind == Kind::kAlarm ? "alarm" : "reminder"},
            {"create_date", info.createDate},
            {"title", RingTitle(stored.record.media)},
            {"desc", info.desc.value_or("")},
            {"repeat", info.repeat.value_or("")},
            {"trigger_hour", info.triggerHour},
            {"trigger_minutes", info.triggerMinutes},
            {"isOn", info.isOn},
            {"trigger_time", info.triggerTime},
            {"trigger_local",
             info.triggerTime != 0 ? json(LocalText(info.triggerTime)) : json(nullptr)},
            {"next", next ? json(*next) : json(nullptr)},
            {"next_local", next ? json(LocalText(*next)) : json(nullptr)},
        });
    }
    json rings = json::array();
    for (const auto& ring : _rings) {
        rings.push_back({{"create_date", ring.createDate},
                         {"title", ring.title},
                         {"body", ring.body},
                         {"due", ring.dueMs},
                         {"due_local", LocalText(ring.dueMs)},
                         {"at", ring.atMs},
                         {"late", ring.late},
                         {"delivered", ring.delivered},
                         {"error", ring.error}});
    }
    return json{{"pid", getpid()},
                {"clock", _options.injectedClockMs ? "injected" : "system"},
                {"now", Now()},
                {"now_local", LocalText(Now())},
                {"data_dir", _options.dataDir.string()},
                {"scheduled", std::move(scheduled)},
                {"rings", std::move(rings)}};
}

// Takes every waiting connection and returns when accept4 fails, which is the normal end once the
// queue is empty.
void Daemon::Accept() {
    for (;;) {
        const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(_epollFd, EPOLL_CTL_ADD, fd, &event);
        // The map owns the client, keyed by the descriptor that epoll reports.
        _clients.emplace(fd, std::move(client));
    }
}

// Destroys the Client, so references to it are dead afterwards. The map entry must go with the
// descriptor because the kernel gives the same number to a later connection.
void Daemon::CloseClient(int fd) {
    ::epoll_ctl(_epollFd, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    _clients.erase(fd);
}

// Sends as much as the socket takes now and leaves the rest for a later EPOLLOUT, so a slow reader
// doesn't hold up the loop.
void Daemon::FlushClient(Client& client) {
    while (!client.out.empty()) {
        const ssize_t sent =
            ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            // Nothing more can be sent, so the output is dropped; that also stops the request for
            // EPOLLOUT below. The connection itself is closed by ReadClient.
            client.out.clear();
            break;
        }
        // A send may take only a part: of 10,000 bytes with 4,096 taken, 5,904 stay for the next
        // round.
        client.out.erase(0, static_cast<size_t>(sent));
    }
    epoll_event event{};
    // EPOLLOUT is asked for only while output waits. An idle socket is nearly always writable, so
    // asking all the time would wake the loop without pause.
    event.events = EPOLLIN | (client.out.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT));
    event.data.fd = client.fd;
    ::epoll_ctl(_epollFd, EPOLL_CTL_MOD, client.fd, &event);
}

// Reads until the socket is empty and answers each full line in order. A read may hold several
// lines or a part of one; the part waits in client.in.
void Daemon::ReadClient(int fd) {
    auto it = _clients.find(fd);
    if (it == _clients.end()) {
        return;
    }
    Client& client = *it->second;
    char buffer[16384];
    // Acted on only after the flush at the end, so a client that sends a request and shuts its
    // sending side can still get the answer.
    bool closed = false;
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0) {
            closed = true;
            break;
        }
        if (got < 0) {
            // These three codes don't mean the connection is broken. epoll reports the socket
            // again if data is still waiting.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                closed = true;
            }
            break;
        }
        std::string_view chunk(buffer, static_cast<size_t>(got));
        // With "x" left in client.in and "ab\ncd" just read, "xab" is handled and "cd" waits for
        // its newline.
        while (!chunk.empty()) {
            const size_t newline = chunk.find('\n');
            // Skips to the newline that ends the oversized line, then goes back to normal reading
            // with what follows it. The error was queued when the skipping began, so such a line
            // gets one answer.
            if (client.discarding) {
                if (newline == std::string_view::npos) {
                    chunk = {};
                    break;
                }
                client.discarding = false;
                chunk.remove_prefix(newline + 1);
                continue;
            }
            if (newline == std::string_view::npos) {
                client.in.append(chunk);
                chunk = {};
                // Checked while the line is still unfinished, so a client that never sends a
                // newline can't make the buffer grow without limit.
                if (client.in.size() > kMaxRequestLine) {
                    client.in.clear();
                    client.discarding = true;
                    client.out += Failure("request longer than " + std::to_string(kMaxRequestLine) +
                                          " bytes; dropped")
                                      .dump() +
                                  "\n";
                }
                break;
            }
            client.in.append(chunk.substr(0, newline));
            chunk.remove_prefix(newline + 1);
            std::string line;
            // Takes the line and leaves client.in empty for the next one.
            line.swap(client.in);
            // A line can cross the limit with the very chunk that brings its newline, which the
            // check above doesn't see. Its end is already known, so nothing has to be discarded.
            if (line.size() > kMaxRequestLine) {
                client.out += Failure("request longer than " + std::to_string(kMaxRequestLine) +
                                      " bytes; dropped")
                                  .dump() +
                              "\n";
                continue;
            }
            // Accepts lines ending in "\r\n". A line that is then empty gets no answer.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.empty()) {
                continue;
            }
            // Plain dump() throws on text that isn't valid UTF-8, which a folder name in the
            // status may contain; `replace` substitutes those bytes. The -1 keeps the answer on
            // one line, since a newline marks its end.
            client.out += Handle(line).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        }
    }
    FlushClient(client);
    // A client gone in the middle of a line is simply forgotten.
    if (closed) {
        CloseClient(fd);
    }
}

// Returns 0 after a stop signal and 1 when waiting for events fails. Closing the descriptors is
// left to the destructor.
int Daemon::Run() {
    Log("running, socket " + SocketPath(_options.runtimeDir).string() + ", data " +
        _options.dataDir.string() + (_options.injectedClockMs ? ", injected clock" : ""));
    for (;;) {
        // Takes up to 16 events a round; further ones are reported by the next epoll_wait.
        epoll_event events[16];
        const int count = ::epoll_wait(_epollFd, events, 16, -1);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            Log(Errno("the event loop failed"));
            return 1;
        }
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == _signalFd) {
                signalfd_siginfo info{};
                (void)::read(_signalFd, &info, sizeof info);
                Log("stopping on signal " + std::to_string(info.ssi_signo));
                // Returns at once, leaving the remaining events of this round unhandled.
                return 0;
            }
            if (fd == _listenFd) {
                Accept();
            } else if (fd == _timerFd) {
                uint64_t expirations = 0;
                // The read is needed even though the count isn't used: the timer stays readable
                // until it is read. After a clock change the read fails with ECANCELED, and the
                // records are evaluated all the same, as the jump may have passed some moments.
                if (::read(_timerFd, &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
                    Log("the system clock was set");
                }
                Evaluate();
                Arm();
            } else if (fd == _zoneFd) {
                char buffer[4096];
                bool zone = false;
                ssize_t got;
                // Reads all waiting events first, so a zone change that causes several of them
                // leads to one ZoneChanged.
                while ((got = ::read(_zoneFd, buffer, sizeof buffer)) > 0) {
                    for (ssize_t at = 0; at < got;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                        // The watch covers all of /etc, so other names turn up here and are
                        // ignored. A length of 0 means the event carries no name.
                        if (event->len > 0 && std::strcmp(event->name, "localtime") == 0) {
                            zone = true;
                        }
                        // Events vary in size: a fixed header followed by `len` bytes of name,
                        // padding included.
                        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    }
                }
                if (zone) {
                    ZoneChanged();
                    Evaluate();
                    Arm();
                }
            } else {
                auto it = _clients.find(fd);
                if (it == _clients.end()) {
                    continue;
                }
                // Hang-ups and errors go to ReadClient as well, because its recv finds the end or
                // the error and closes the client. It also flushes, so EPOLLOUT needs handling
                // only when it comes alone.
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                    ReadClient(fd);
                } else if (events[i].events & EPOLLOUT) {
                    FlushClient(*it->second);
                }
            }
        }
    }
}

}  // namespace alarmd
