#include "access/login_lane.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using Turn = LoginLane::Turn;

class LoginLaneTest : public ::testing::Test {
  protected:
    Turn turn(const std::string& client, LoginLane::Clock::duration at, bool paced = true) {
        return lane_.turn(client, start_ + at, paced);
    }

    const LoginLane::Clock::time_point start_ = LoginLane::Clock::now();
    LoginLane lane_;
};

TEST_F(LoginLaneTest, OneAtATimeBestRankFirstOnePerPace) {
    ASSERT_TRUE(lane_.enter("late-guesser", 3));
    ASSERT_TRUE(lane_.enter("guesser", 2));
    ASSERT_TRUE(lane_.enter("other-guesser", 2));
    ASSERT_TRUE(lane_.enter("clean", 0));
    // Steps of (who asks, when, the answer); a finish after a kGo ends that login.
    const struct {
        const char* client;
        LoginLane::Clock::duration at;
        Turn expected;
        bool finish;
    } steps[] = {
        {"guesser", 0s, Turn::kWait, false},  // the clean client goes first
        {"clean", 0s, Turn::kGo, false},
        {"guesser", 100ms, Turn::kWait, false},     // one at a time
        {"clean", 300ms, Turn::kWait, true},        // not in the line any more; done
        {"guesser", 1900ms, Turn::kWait, false},    // kPace after the last start
        {"other-guesser", 2s, Turn::kWait, false},  // equal rank: who came first
        {"guesser", 2s, Turn::kGo, true},
        {"other-guesser", 3s, Turn::kWait, false},
        {"other-guesser", 4s, Turn::kGo, true},
        {"late-guesser", 6s, Turn::kGo, true},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(turn(step.client, step.at), step.expected)
            << step.client << " at " << (step.at / 1ms) << " ms";
        if (step.finish) lane_.leave(step.client);
    }
    EXPECT_EQ(lane_.waiting(), 0u);
}

TEST_F(LoginLaneTest, UnpacedTheNextStartsAsSoonAsTheLastIsDone) {
    ASSERT_TRUE(lane_.enter("first", 0));
    ASSERT_TRUE(lane_.enter("second", 0));
    EXPECT_EQ(turn("first", 0s, false), Turn::kGo);
    EXPECT_EQ(turn("second", 100ms, false), Turn::kWait);
    lane_.leave("first");
    EXPECT_EQ(turn("second", 100ms, false), Turn::kGo);
}

TEST_F(LoginLaneTest, AClientThatLeavesWhileWaitingLetsTheNextGo) {
    ASSERT_TRUE(lane_.enter("a", 1));
    ASSERT_TRUE(lane_.enter("b", 1));
    lane_.leave("a");
    EXPECT_EQ(turn("b", 0s), Turn::kGo);
    lane_.leave("b");
    // A running login that is abandoned frees the lane as a finished one does.
    ASSERT_TRUE(lane_.enter("c", 1));
    EXPECT_EQ(turn("c", 2s), Turn::kGo);
    ASSERT_TRUE(lane_.enter("d", 1));
    lane_.leave("c");
    EXPECT_EQ(turn("d", 4s), Turn::kGo);
}

TEST_F(LoginLaneTest, AFullLaneLetsOnlyABetterRankInAndDropsTheNewestOfTheWorst) {
    for (std::size_t i = 0; i < LoginLane::kMaxWaiting; ++i) {
        ASSERT_TRUE(lane_.enter("guesser " + std::to_string(i), i < 2 ? 1 : 2));
    }
    EXPECT_FALSE(lane_.enter("another guesser", 2));
    EXPECT_TRUE(lane_.enter("clean", 0));
    EXPECT_EQ(lane_.waiting(), LoginLane::kMaxWaiting);
    const std::string newest = "guesser " + std::to_string(LoginLane::kMaxWaiting - 1);
    EXPECT_EQ(turn(newest, 0s), Turn::kDropped);
    EXPECT_EQ(turn(newest, 0s), Turn::kWait);  // told once; it is out of the lane
    EXPECT_EQ(turn("guesser 0", 0s), Turn::kWait);
    EXPECT_EQ(turn("clean", 0s), Turn::kGo);
}

}  // namespace
}  // namespace velmo
