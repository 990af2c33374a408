#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oru {

// Names, files and limits of the desktop analytics component, the stand-in
// for the phone's analytics SDK. Rows the app reports wait in an SQLite queue
// of the data folder and go in batches to the report host.
struct DesktopReportKeys {
    static constexpr const char* kClassName = "com.quill.vela.data.tallyx.ReportHelper";
    static constexpr const char* kQueueFile = "analytics.db";
    // A lower bound for the queue than kQueueLimit (int; 0 or less: none).
    static constexpr const char* kQueueLimitSetting = "desktop_analytics_queue_limit";
    // Appended to the deployment's report host.
    static constexpr const char* kUploadPath = "/tallyx/v1/rows";
};

struct DesktopReportLimits {
    static constexpr int64_t kQueueLimit = 10000;
    static constexpr int kBatchRows = 500;
    static constexpr size_t kBatchBytes = size_t{1} << 20;
    static constexpr size_t kDataBytes = size_t{64} << 10;
    // Engine seconds between two batches while nothing forces one.
    static constexpr double kSendInterval = 10;
    // After a failed batch: the first wait, doubled per failure up to the last.
    static constexpr double kFirstRetry = 5;
    static constexpr double kLongestRetry = 300;
    // Wall-clock seconds a batch may take before it counts as unanswered.
    static constexpr double kRequestTimeout = 10;
    static constexpr std::chrono::milliseconds kCloseDeadline{2000};
};

// One row as it waits in the queue.
struct QueuedReportRow {
    int64_t id = 0;
    std::string table;
    std::string data;
    bool force = false;
    int64_t time = 0;  // Unix milliseconds when it was reported
};

// The queue and its upload. report() may be called from any thread; Step and
// Flush belong to the main thread.
class DesktopReportHelper {
  public:
    // The process-wide one, opened on the current data folder at first use.
    static DesktopReportHelper& Get();
    // Closes the queue (it stays on disk); the next Get() opens it anew, as
    // the next start of the app does (tests).
    static void ResetForTests();

    DesktopReportHelper();
    ~DesktopReportHelper();
    DesktopReportHelper(const DesktopReportHelper&) = delete;
    DesktopReportHelper& operator=(const DesktopReportHelper&) = delete;

    // Queues one row. When it returns the row is in the queue file (or, for
    // a queue that could not use its file, in memory). False for a row that
    // breaks the upload limits: it is logged and counted as dropped.
    bool report(const std::string& tableName, const std::string& data, bool isForce);

    // The frame's step at engine time `now`: starts a batch when one is due.
    void Step(double now);

    // The close: waits for the batch in flight and then sends what waits, one
    // batch after another while they are acknowledged, all within `deadline`
    // of wall time. Whatever is left stays queued for the next start.
    void Flush(std::chrono::milliseconds deadline);

    // Forgets the batch in flight, as when the engine that carried it is
    // gone; its rows stay queued.
    void AbandonInFlight();

    // What the queue holds, oldest first.
    std::vector<QueuedReportRow> QueuedRows() const;
    int64_t QueuedCount() const;
    // Rows dropped since the last acknowledged batch.
    int64_t DroppedCount() const;
    // True when the file could not be used and rows live in memory.
    bool InMemory() const;
    bool Sending() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> _impl;
};

// Defines the component in the engine bridge (the static "report" with the
// table name, the row text and the force flag) and steps it in every frame
// of the current engine. Call again after Bridge::ResetForTests or for a new
// engine.
void RegisterDesktopReportHelper();

// The app's close: the last send, within DesktopReportLimits::kCloseDeadline.
// Nothing is sent while a run is recorded or replayed (its answers belong to
// the recording); the rows wait for the next start.
void FlushDesktopReports();

}  // namespace oru
