#pragma once

#include "arguments.h"
#include "output_lines.h"
#include "source.h"
#include "stage.h"
#include "stop_requests.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace btagent {

// One run: adds the torrent to a session, reports progress and stage, keeps the resume file
// current, and ends when the download is complete and on disk (exit 0 after "COMPLETE"), when
// asked to stop (resume data saved, exit 0), or on an error (message on standard error,
// exit 1).
class Agent
{
public:
    explicit Agent(Arguments arguments);
    int run();

private:
    using Clock = std::chrono::steady_clock;

    // What one batch of alerts said, copied out before the next pop invalidates them.
    struct Events
    {
        std::vector<lt::add_torrent_params> resumeData;
        int resumeSaveFailures = 0;
        bool metadataReceived = false;
        bool finished = false;
        bool paused = false;
        std::string error;
    };

    bool prepare();
    Events takeAlerts();
    void noteAlert(const lt::alert *alert, Events &events);
    // Reacts to one batch; false when the run is over.
    bool handle(Events &events);
    void requestSave(lt::resume_data_flags_t extra = {});
    // The save that ends the run: on a stop once the torrent paused, or once it finished.
    void requestFinalSave();
    void startStopping();
    void report(const lt::torrent_status &status);
    void fail(const std::string &message);
    int finish();

    Arguments m_arguments;
    Source m_source;
    OutputLines m_out;
    StopRequests m_stops;
    std::unique_ptr<lt::session> m_session;
    lt::torrent_handle m_torrent;

    StageFacts m_facts;
    Clock::time_point m_lastPeerSeen = Clock::now();
    Clock::time_point m_lastProgress{};
    Clock::time_point m_lastSave = Clock::now();
    Clock::time_point m_stopDeadline{};
    int m_savesPending = 0;
    lt::torrent_status m_lastStatus;
    // The last stage reported was DAMAGED_DATA.
    bool m_damageReported = false;
    bool m_finalSaveRequested = false;
    bool m_stopping = false;
    bool m_finishing = false;
    bool m_done = false;
    int m_exitCode = 0;
};

} // namespace btagent
