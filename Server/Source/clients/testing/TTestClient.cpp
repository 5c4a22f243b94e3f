/*
 * Runs a TGenericIPClient on a message loop in a thread of its own and turns its callbacks into
 * blocking calls. The callbacks change the flags and the message queue under lock_ and then notify
 * changed_, on which the public calls wait. Connecting and disconnecting are handed to the loop's
 * thread through OnLoop. The reading calls all end in NextReceived and share one queue, so a
 * message taken by one of them is gone for the others.
 */
#include "Server/Source/clients/testing/TTestClient.h"

#include "common/TGenericIPClient.h"
#include "common/platform/TMessageLoop.h"

namespace server::testing {

TTestClient::TTestClient()
{
    // Run sets loop_ and client_ on the new thread. Without the wait for ready_, a first call to
    // Connect could still find both null.
    thread_ = std::thread([this] { Run(); });
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return ready_; });
}

TTestClient::~TTestClient()
{
    OnLoop([this] {
        client_->Disconnect();
        loop_->Quit();
    });
    // Quit lets loop.Run return, which ends the thread. The join has to finish before the members
    // go, because the callbacks use lock_, changed_ and messages_.
    thread_.join();
}

void TTestClient::Run()
{
    // Both objects live on this thread's stack, so loop_ and client_ point to something only until
    // Run returns. The client is declared second and is therefore destroyed before the loop.
    common::TMessageLoop loop;
    common::TGenericIPClient client;
    client.SetReadMessageFormatType(common::mftDWORD);
    client.SetReadMessageFormatSize(4);
    client.SetWriteMessageFormatType(common::mftDWORD);
    client.SetWriteMessageFormatSize(4);
    client.OnConnInfoEvent = [this](common::TGenericIPClient*, common::TConnInfo info) {
        std::scoped_lock guard(lock_);
        if (info == common::ciConnected) {
            connected_ = true;
            connectedOnce_ = true;
        } else {
            connected_ = false;
            closed_ = true;
        }
        changed_.notify_all();
    };
    client.OnSocketErrorEvent = [this](common::TGenericIPClient*, common::TErrorEvent kind) {
        // Only a failed connection attempt sets failed_; other socket errors change nothing here.
        if (kind != common::eeConnect) return;
        std::scoped_lock guard(lock_);
        failed_ = true;
        changed_.notify_all();
    };
    client.OnReceiveEvent = [this](common::TGenericIPClient*, const void* buffer, uint32_t size) {
        // Taken before lock_, so that time spent waiting for the lock does not count into the
        // arrival time.
        const auto at = std::chrono::steady_clock::now();
        std::shared_ptr<TArrivalSignal> arrivals;
        size_t tag = 0;
        {
            std::scoped_lock guard(lock_);
            messages_.push_back({std::string(static_cast<const char*>(buffer), size), at});
            changed_.notify_all();
            // The copy keeps the signal alive if SetArrivalSignal replaces it meanwhile, and lets
            // it be raised after lock_ is released, so the two locks are not nested. The message
            // is already queued by then, so a reader woken by the signal finds it.
            arrivals = arrivals_;
            tag = arrivalTag_;
        }
        if (arrivals) {
            std::scoped_lock guard(arrivals->Lock);
            ++arrivals->Count;
            arrivals->From.push_back(tag);
            arrivals->Changed.notify_one();
        }
    };
    {
        // Published only once the handlers are set, so that no connection can start without them.
        std::scoped_lock guard(lock_);
        loop_ = &loop;
        client_ = &client;
        ready_ = true;
        changed_.notify_all();
    }
    loop.Run();
    client.Disconnect();
}

template <class F>
bool TTestClient::OnLoop(F&& task)
{
    // Connect reads its result straight after this call, so it relies on Send returning only when
    // the task has run.
    return loop_->Send(std::forward<F>(task));
}

bool TTestClient::Connect(uint16_t port, std::chrono::milliseconds wait)
{
    return Connect("127.0.0.1", port, wait);
}

bool TTestClient::Connect(const std::string& host, uint16_t port, std::chrono::milliseconds wait)
{
    {
        std::scoped_lock guard(lock_);
        // Cleared before the attempt starts: later, the reset could wipe out what the new
        // connection's callbacks have already reported. Messages still queued are kept.
        connected_ = connectedOnce_ = closed_ = failed_ = false;
    }
    int32_t result = -1;
    OnLoop([&] { result = client_->Connect(common::TGenericIPClient::AddressTypeDotted, host, port); });
    if (result != 0) return false;
    std::unique_lock guard(lock_);
    // Waiting for failure and closing too ends the wait early when the connection is refused,
    // instead of running to the full timeout.
    changed_.wait_for(guard, wait, [this] { return connectedOnce_ || failed_ || closed_; });
    return connectedOnce_;
}

void TTestClient::SetArrivalSignal(std::shared_ptr<TArrivalSignal> signal, size_t tag)
{
    std::scoped_lock guard(lock_);
    arrivals_ = std::move(signal);
    arrivalTag_ = tag;
}

void TTestClient::Disconnect()
{
    OnLoop([this] { client_->Disconnect(); });
}

bool TTestClient::WaitClosed(std::chrono::milliseconds wait)
{
    std::unique_lock guard(lock_);
    // closed_ stays set until the next Connect, so this returns at once if the connection closed
    // before the call.
    return changed_.wait_for(guard, wait, [this] { return closed_; });
}

bool TTestClient::Send(const std::string& message)
{
    return client_->Send(message.data(), static_cast<uint32_t>(message.size()));
}

std::optional<std::string> TTestClient::NextMessage(std::chrono::milliseconds wait)
{
    std::optional<TReceivedMessage> received = NextReceived(wait);
    if (!received) return std::nullopt;
    return std::move(received->Message);
}

std::optional<TReceivedMessage> TTestClient::NextReceived(std::chrono::milliseconds wait)
{
    std::unique_lock guard(lock_);
    // A look without a wait stays a look: a timed wait on an already passed
    // deadline still enters the kernel, and a caller polling hundreds of
    // clients paid that on every one of them.
    if (wait <= std::chrono::milliseconds::zero()) {
        if (messages_.empty()) return std::nullopt;
    } else if (!changed_.wait_for(guard, wait, [this] { return !messages_.empty(); })) {
        return std::nullopt;
    }
    TReceivedMessage message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

std::optional<common::TAnswerRecord> TTestClient::NextAnswer(std::chrono::milliseconds wait)
{
    const std::optional<std::string> message = NextMessage(wait);
    common::TAnswerRecord answer;
    size_t consumed = 0;
    // A message that does not decode gives the same empty result as a timeout, and has been taken
    // from the queue either way.
    if (!message || !common::DecodeAnswerRecord(*message, answer, consumed)) return std::nullopt;
    return answer;
}

std::optional<std::deque<std::string>> TTestClient::Drain(int32_t invokeId, std::chrono::milliseconds wait)
{
    std::string keepAlive;
    common::AppendKeepAlive(keepAlive, common::rscRequest, invokeId);
    if (!Send(keepAlive)) return std::nullopt;
    std::deque<std::string> before;
    // The wait applies to each message anew, not to the whole drain. If the echo does not come,
    // the messages collected so far are dropped with the empty result.
    while (const std::optional<std::string> message = NextMessage(wait)) {
        common::TAnswerRecord answer;
        size_t consumed = 0;
        if (common::DecodeAnswerRecord(*message, answer, consumed) && answer.Header.RecordType == common::crtKeepAlive &&
            static_cast<int32_t>(answer.Header.InvokeId) == invokeId && answer.Header.SubCode == common::rscReply)
            return before;
        before.push_back(*message);
    }
    return std::nullopt;
}

std::vector<int32_t> TTestClient::AnswerTo(int32_t invoke, std::chrono::milliseconds wait)
{
    // One deadline covers all messages: with a wait of 60 ms and an unrelated message after 20 ms,
    // the next read gets at most 40 ms. A rest below 1 ms is cut to zero, which NextReceived
    // treats as a look without a wait.
    const auto until = std::chrono::steady_clock::now() + wait;
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        const std::optional<std::string> message =
            NextMessage(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
        if (!message) break;
        std::vector<int32_t> answers = Answers({*message}, invoke);
        if (!answers.empty()) return answers;
    }
    return {};
}

std::vector<int32_t> Answers(const std::deque<std::string>& messages, int32_t invoke)
{
    std::vector<int32_t> out;
    for (const std::string& m : messages) {
        common::TAnswerRecord a;
        size_t consumed = 0;
        // Decodes once per message, so each message adds at most one entry. For invoke 7, a
        // confirmation gives -1 and a failure with code 12 gives 12.
        if (common::DecodeAnswerRecord(m, a, consumed) && static_cast<int32_t>(a.Header.InvokeId) == invoke &&
            (a.Header.RecordType == 1 || a.Header.RecordType == 2))
            out.push_back(a.Header.RecordType == 1 ? -1 : a.Code);
    }
    return out;
}

int32_t AnswerOfRequest(TTestClient& client, const std::string& request, int32_t invoke)
{
    if (!client.Send(request)) return -100;
    // The keep-alive carries Drain's default identifier, 0x7FFF0000, far from those NextInvoke
    // counts up from 1, so its echo is not confused with the request's answer.
    const auto messages = client.Drain();
    if (!messages) return -101;
    const std::vector<int32_t> answers = Answers(*messages, invoke);
    return answers.empty() ? 0 : answers.front();
}

}  // namespace server::testing
