#pragma once

// One run of the worker: checks, client set-up, the transfer, bootstrapping, the report loop
// and the final check. Errors come back as one line of text; the client is stopped on every
// way out.

#include "agent_output.h"
#include "client.h"
#include "link.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace ed2kagent {

class StopRequests;

struct Arguments
{
    QString link;
    QString staging;
    QString state;
    std::optional<QString> qaPeer; // test mode: "host:port" of one loopback peer
};

class Run
{
public:
    explicit Run(Arguments arguments);
    ~Run();

    // The exit code: 0 after "COMPLETE" or "PAUSED", 1 after an error line.
    QCoro::Task<int> exec();

private:
    enum class Ending { Finished, Stopped };

    QCoro::Task<ed2k::Result<>> steps();
    ed2k::Result<> setUpClient(bool dhtTestMode);
    ed2k::Result<ed2k::TransferHandle> openTransfer();
    ed2k::Result<ed2k::TransferHandle> addQaTransfer();
    QCoro::Task<ed2k::Result<>> bootstrap(QString dhtNode);
    QCoro::Task<ed2k::Result<Ending>> reportLoop(bool dhtTestMode);
    void report(bool dhtTestMode, int &ticks);
    QCoro::Task<ed2k::Result<>> stopTransfer();
    ed2k::Result<> finalCheck();
    static ed2k::Error unmendable(const ed2k::Result<> &checked);

    Arguments m_arguments;
    ed2k::Link m_link;
    std::unique_ptr<StopRequests> m_stops;
    std::unique_ptr<ed2k::Client> m_client;
    ed2k::TransferHandle m_transfer{};
    OutputLines m_out;
};

} // namespace ed2kagent
