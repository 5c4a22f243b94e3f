// The alert sounds with a recording player: the ring of queued calls and the
// beep that replaces it while the operator has a call, the repeating beep,
// the reverted-call sound and the timer it stops, the operator's own files,
// and silence while the go-available dialog shows.
#include "console/events/Sounds.h"

#include "console/model/TAppTimer.h"
#include "console/model/TICDQueue.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/testing/ModelFixture.h"

#include <fstream>

namespace console {
namespace {

class TRecordingPlayer : public ISoundPlayer {
public:
    void Play(const std::string& file) override { played.push_back(file); }
    void Stop() override { played.push_back("(stop)"); }
    std::vector<std::string> played;
};

class SoundsTest : public testing::ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        TRegistryObject& s = *ctx_.G_Operator_Registry;
        s.WaveLocation = (dir_ / "").string();
        s.QueuedRingOn = true;
        s.RevertedRingOn = true;
        ctx_.ServiceQueues = std::make_unique<TServiceQueueList>();
        for (const char* name : {"Beep.Wav", "Reverted.wav"}) std::ofstream(dir_ / name) << "RIFF";
    }
    void TearDown() override
    {
        ctx_.ServiceQueues->Calls.clear();
        for (TCallObject* c : owned) delete c;
        ModelFixture::TearDown();
    }
    void QueueACall()
    {
        ctx_.Queues->AddQueue("Q1", "Sales", "", 6);
        TCallObject* call = NewCall(1, "Q1");
        ASSERT_TRUE(ctx_.Queues->AddCallToQueue("Q1", call));
    }
    std::string Wave(const std::string& name) { return (dir_ / name).string(); }

    TRecordingPlayer player;
    bool unavailable = false;
    TSounds sounds{ctx_, player, [this] { return unavailable; }};
    std::vector<TCallObject*> owned;
};

TEST_F(SoundsTest, QueuedCallsRingAndBeepWhileTheOperatorIsOnACall)
{
    sounds.ExecRingTimer();
    EXPECT_TRUE(player.played.empty());
    QueueACall();
    sounds.ExecRingTimer();
    ASSERT_EQ(player.played, std::vector<std::string>{Wave("Ring.Wav")});

    // With a call: one beep, and the beep timer takes over.
    window_.currentCalls = 1;
    sounds.ExecRingTimer();
    EXPECT_EQ(player.played.back(), Wave("Beep.Wav"));
    EXPECT_TRUE(ctx_.G_AppTimer->IsOn(TAppTimer::kBeep));
    sounds.ExecRingTimer();
    EXPECT_EQ(player.played.size(), 2u);
    sounds.ExecBeepTimer();
    EXPECT_EQ(player.played.size(), 3u);

    // Silent while the go-available dialog shows with "No Tones When
    // Unavailable"; and with the ring switched off.
    unavailable = true;
    ctx_.G_Operator_Registry->NoTonesWhenUnavailable = true;
    sounds.ExecBeepTimer();
    window_.currentCalls = 0;
    sounds.ExecRingTimer();
    EXPECT_EQ(player.played.size(), 3u);
    unavailable = false;
    ctx_.G_Operator_Registry->QueuedRingOn = false;
    sounds.ExecRingTimer();
    sounds.ExecBeepTimer();
    EXPECT_EQ(player.played.size(), 3u);
}

TEST_F(SoundsTest, RevertedCallsSoundUntilNoneIsLeft)
{
    TCallObject* call = NewCall(7, "SQ");
    owned.push_back(call);
    ctx_.ServiceQueues->Calls.push_back(call);
    ctx_.G_AppTimer->SetRevertedPlayTimerOn(true);
    call->Reverted = true;
    sounds.ExecRevertedPlayTimer();
    EXPECT_EQ(player.played, std::vector<std::string>{Wave("Reverted.wav")});
    call->Reverted = false;
    sounds.ExecRevertedPlayTimer();
    EXPECT_EQ(player.played.size(), 1u);
    EXPECT_FALSE(ctx_.G_AppTimer->IsOn(TAppTimer::kRevertedPlay));
}

TEST_F(SoundsTest, TheOperatorsOwnFileReplacesTheDefaultWhenItExists)
{
    TRegistryObject& s = *ctx_.G_Operator_Registry;
    s.AllowBrowseForWaveFile = true;
    s.QueuedWaveFile = Wave("mine.wav");
    EXPECT_EQ(sounds.QueuedSoundFile("Ring.Wav"), Wave("Ring.Wav"));
    std::ofstream(Wave("mine.wav")) << "RIFF";
    EXPECT_EQ(sounds.QueuedSoundFile("Ring.Wav"), Wave("mine.wav"));
    s.AllowBrowseForWaveFile = false;
    EXPECT_EQ(sounds.QueuedSoundFile("Ring.Wav"), Wave("Ring.Wav"));
    EXPECT_EQ(sounds.RevertedSoundFile("Reverted.wav"), Wave("Reverted.wav"));
}

}  // namespace
}  // namespace console
