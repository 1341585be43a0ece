#include "THttpClient.h"
#include "TWebServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Handlers registered as slow run on the slow worker: while one of them waits, the
// server answers every other request, and slow requests beyond the bound are told to
// come back later.
namespace {
// A gate the slow handlers wait at until the test opens it.
class TGate {
public:
    void Wait()
    {
        std::unique_lock lock(Mutex);
        ++Arrived;
        Changed.notify_all();
        Changed.wait(lock, [this] { return Open; });
    }
    void Release()
    {
        std::lock_guard lock(Mutex);
        Open = true;
        Changed.notify_all();
    }
    // Whether `count` handlers have arrived (at most 30 s).
    bool Reached(int count)
    {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, std::chrono::seconds(30), [&] { return Arrived >= count; });
    }

private:
    std::mutex Mutex;
    std::condition_variable Changed;
    int Arrived = 0;
    bool Open = false;
};

class WebSlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TWebServer::TOptions options;
        options.Address = "127.0.0.1";
        Server = std::make_unique<TWebServer>(options);
        Server->Get("/hallo", [](const TWebRequest&) { return TWebAnswer::Text(200, "hallo\n"); });
        Server->GetSlow("/bericht", [this](const TWebRequest& request) {
            Gate.Wait();
            return TWebAnswer::Text(200, "bericht " + request.Parameter("n"));
        });
        std::string error;
        ASSERT_TRUE(Server->Start(error)) << error;
    }
    void TearDown() override
    {
        Gate.Release();
        Server->Stop();
    }

    // A slow request on a thread of its own; its answer comes later.
    std::future<HttpClient::TAnswer> Ask(int n)
    {
        const int port = Server->Port();
        return std::async(std::launch::async, [port, n] {
            return HttpClient::Exchange(port, "GET /bericht?n=" + std::to_string(n) + " HTTP/1.0\r\n\r\n", "", 60);
        });
    }

    // Until the server has taken `count` slow requests (at most 30 s).
    bool Taken(unsigned count) const
    {
        for (int i = 0; i < 300 && Server->SlowRequests() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Server->SlowRequests() >= count;
    }

    TGate Gate;
    std::unique_ptr<TWebServer> Server;
};
}

TEST_F(WebSlowTest, ASlowHandlerHoldsNoOtherAnswer)
{
    std::future<HttpClient::TAnswer> slow = Ask(1);
    ASSERT_TRUE(Gate.Reached(1));
    // While the slow handler waits at the gate, a normal request gets its whole answer
    // (a server that ran it on its own thread would answer nothing before the gate opens).
    const HttpClient::TAnswer quick = HttpClient::Exchange(Server->Port(), "GET /hallo HTTP/1.0\r\n\r\n", "", 10);
    EXPECT_EQ(quick.Status, 200);
    EXPECT_EQ(quick.Body, "hallo\n");
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    Gate.Release();
    const HttpClient::TAnswer answer = slow.get();
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body, "bericht 1");
    EXPECT_EQ(answer.Header("x-content-type-options"), "nosniff");
}

TEST_F(WebSlowTest, BeyondTheBoundSlowRequestsAreToldToComeBack)
{
    std::vector<std::future<HttpClient::TAnswer>> taken;
    taken.push_back(Ask(0));
    ASSERT_TRUE(Gate.Reached(1));
    const unsigned bound = TWebServer::SlowThreads + TWebServer::MaxSlowWaiting;
    for (unsigned n = 1; n < bound; ++n)
        taken.push_back(Ask(static_cast<int>(n)));
    ASSERT_TRUE(Taken(bound)) << Server->SlowRequests();

    const HttpClient::TAnswer refused = HttpClient::Get(Server->Port(), "/bericht?n=99");
    EXPECT_EQ(refused.Status, 503);
    EXPECT_EQ(refused.Body, "Zu viele Anfragen in Arbeit, bitte gleich noch einmal versuchen\n");
    EXPECT_EQ(refused.Header("retry-after"), "5");
    EXPECT_EQ(refused.Header("content-security-policy").empty(), false);
    // Quick routes are not bounded by it.
    EXPECT_EQ(HttpClient::Get(Server->Port(), "/hallo").Status, 200);

    Gate.Release();
    for (unsigned n = 0; n < taken.size(); ++n) {
        const HttpClient::TAnswer answer = taken[n].get();
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.Body, "bericht " + std::to_string(n));
    }
    EXPECT_EQ(HttpClient::Get(Server->Port(), "/bericht?n=7").Body, "bericht 7");
}

// Stopping while slow requests wait: those not begun are answered 503, the one at work
// is waited for, and the server stops without a connection left at rest.
TEST_F(WebSlowTest, StopAnswersWaitingSlowRequests)
{
    std::future<HttpClient::TAnswer> working = Ask(1);
    ASSERT_TRUE(Gate.Reached(1));
    std::future<HttpClient::TAnswer> waiting = Ask(2);
    ASSERT_TRUE(Taken(2));
    std::thread stopper([this] { Server->Stop(); });
    const HttpClient::TAnswer told = waiting.get();
    EXPECT_EQ(told.Status, 503);
    EXPECT_EQ(told.Body, "Der Webserver wird beendet\n");
    Gate.Release();
    stopper.join();
    EXPECT_FALSE(Server->Running());
    working.get();
}
