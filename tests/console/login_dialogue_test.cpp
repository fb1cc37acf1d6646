/*
 * Checks LoginDialogue one received chunk at a time, with no socket involved: what it writes back,
 * what it logs, whether the chunk is relayed and which state follows. Most tests pass a table to
 * walk(), which feeds it to a single dialogue, so the rows of a table depend on their order. The
 * state moves from Login through McuLogin to Relay, and two shared rows make those moves. The last
 * test calls step() directly, to check that the password stays out of printed steps.
 */
#include "console/login_dialogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {
namespace {

using State = LoginDialogue::State;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPassword = "ABC!1234";
constexpr std::string_view kBanner = "Login the CLI by Korvalen";
// Four commands, each ended by its own CR, expected as a single write.
constexpr std::string_view kSetupBlock = "con\rvl 255\ri RWG@Vgxbs\rend\r";
constexpr std::string_view kCheck = "s vl i 255\r";
constexpr std::string_view kLoggedIn = "Telnet logged in";
constexpr std::string_view kMcuOk = "MCU Login ok";

// One chunk in, and what the dialogue is expected to do with it.
struct Exchange {
    // Owned, because some rows build their chunk at run time; the views below refer to literals
    // that outlive the table.
    std::string chunk;
    std::string_view write;
    std::string_view log;
    bool relay;
    State after;
};

// Hash prompt chunks that take the dialogue from Login to MCU login.
const Exchange kToMcuLogin = {"\r\nRouter#", kSetupBlock, kLoggedIn, false, State::McuLogin};
// The marker moves the state on, and the CR answers the closing '#': a marker chunk ending in '>'
// gets no write. The marker's own chunk is not relayed; relaying starts with the next one.
const Exchange kToRelay = {"VELMO_K1\r\nRouter#", "\r", kMcuOk, false, State::Relay};

// Passing std::nullopt stands for a login with no password configured.
void walk(const std::vector<Exchange>& transcript,
          std::optional<std::string> password = kPassword) {
    LoginDialogue dialogue(std::move(password));
    for (std::size_t i = 0; i < transcript.size(); ++i) {
        const Exchange& ex = transcript[i];
        SCOPED_TRACE("chunk " + std::to_string(i) + ": \"" + ex.chunk + "\"");
        const DialogueStep step = dialogue.step(ex.chunk);
        EXPECT_EQ(step.write, ex.write);
        EXPECT_EQ(step.logLine, ex.log);
        EXPECT_EQ(step.relay, ex.relay);
        EXPECT_EQ(dialogue.state(), ex.after);
        // Both flags are derived from the expected state, so a row can't contradict itself: logged
        // in means McuLogin or Relay, MCU login ok means Relay only.
        EXPECT_EQ(dialogue.loggedIn(), ex.after != State::Login);
        EXPECT_EQ(dialogue.mcuLoginOk(), ex.after == State::Relay);
        // The order matters only where there is a line to log: the logged-in line goes before the
        // write, the MCU line does not.
        if (!ex.log.empty()) {
            EXPECT_EQ(step.logBeforeWrite, ex.log == kLoggedIn);
        }
    }
}

// In McuLogin each '#' prompt without the marker gets the check command again, while other output
// gets no answer.
TEST(LoginDialogue, FullLoginThenRelay) {
    walk({
        {"\r\nUser:", "Korvalen\r", "", false, State::Login},
        {"\r\nPassword:", "ABC!1234\r", "", false, State::Login},
        {"**********", "\r", "", false, State::Login},
        {"\r\nRouter>", "enable\r", "", false, State::Login},
        kToMcuLogin,
        {"\r\nRouter(config)#", kCheck, "", false, State::McuLogin},
        {"some output", "", "", false, State::McuLogin},
        {"\r\nRouter#", kCheck, "", false, State::McuLogin},
        kToRelay,
        {"console text", "", "", true, State::Relay},
    });
}

TEST(LoginDialogue, WithoutPasswordThePromptGetsABareCr) {
    walk({{"Password:", "\r", "", false, State::Login}}, std::nullopt);
}

// Each chunk matches two rules to show which one wins: the banner beats a closing '#', a closing
// '#' or '>' beats the name and password prompts, Password: beats User: in either order, and User:
// beats the asterisks. Nine asterisks are one too few.
TEST(LoginDialogue, LoginRulesApplyInOrder) {
    walk({
        {"Password: User:", "ABC!1234\r", "", false, State::Login},
        {"User: Password:", "ABC!1234\r", "", false, State::Login},
        {"User:>", "enable\r", "", false, State::Login},
        {"Password:>", "enable\r", "", false, State::Login},
        {"**********User:", "Korvalen\r", "", false, State::Login},
        {"*********", "", "", false, State::Login},
        {std::string(kBanner) + "#", "\r", "", false, State::Login},
        {"User:#", kSetupBlock, kLoggedIn, false, State::McuLogin},
    });
}

// The lower-case marker isn't recognised, but its closing '#' still draws the check command.
TEST(LoginDialogue, SearchesAreCaseSensitiveAndPromptsMustEndTheChunk) {
    walk({
        {"password:", "", "", false, State::Login},
        {"PASSWORD:", "", "", false, State::Login},
        {"user:", "", "", false, State::Login},
        {"USER:", "", "", false, State::Login},
        {"login the cli by korvalen", "", "", false, State::Login},
        {"Router> ", "", "", false, State::Login},
        {"Router# ", "", "", false, State::Login},
        {"Router#\r\n", "", "", false, State::Login},
        kToMcuLogin,
        {"velmo_k1#", kCheck, "", false, State::McuLogin},
        {"Router# ", "", "", false, State::McuLogin},
    });
}

// Nothing is carried over between chunks: "K1#" is answered for its '#' alone, and the state stays
// McuLogin.
TEST(LoginDialogue, TextsCutAcrossChunksAreNotFound) {
    walk({
        {"Pass", "", "", false, State::Login},
        {"word:", "", "", false, State::Login},
        {"Login the CLI", "", "", false, State::Login},
        {" by Korvalen", "", "", false, State::Login},
        kToMcuLogin,
        {"VELMO_", "", "", false, State::McuLogin},
        {"K1#", kCheck, "", false, State::McuLogin},
    });
}

TEST(LoginDialogue, MarkerCountsOnlyInMcuLogin) {
    walk({
        {"VELMO_K1", "", "", false, State::Login},
        {"VELMO_K1 User:", "Korvalen\r", "", false, State::Login},
        {"VELMO_K1#", kSetupBlock, kLoggedIn, false, State::McuLogin},
        {"VELMO_K1>", "", kMcuOk, false, State::Relay},
        {"after the marker", "", "", true, State::Relay},
    });
}

// The banner also hides a marker in the same chunk, so the second banner row stays in McuLogin.
TEST(LoginDialogue, BannerGetsCrInEveryStateAndIsNeverRelayed) {
    const std::string banner = "\r\n" + std::string(kBanner) + "\r\n";
    walk({
        {banner, "\r", "", false, State::Login},
        kToMcuLogin,
        {banner + "VELMO_K1#", "\r", "", false, State::McuLogin},
        kToRelay,
        {banner, "\r", "", false, State::Relay},
        {"next chunk", "", "", true, State::Relay},
    });
}

TEST(LoginDialogue, RelayHandsPromptsOnUnanswered) {
    walk({
        kToMcuLogin,
        kToRelay,
        {"User:", "", "", true, State::Relay},
        {"Password:", "", "", true, State::Relay},
        {"**********", "", "", true, State::Relay},
        {"Router>", "", "", true, State::Relay},
        {"Router#", "", "", true, State::Relay},
        {"VELMO_K1#", "", "", true, State::Relay},
    });
}

// Even in Relay an empty chunk isn't flagged for relaying.
TEST(LoginDialogue, EmptyChunkChangesNothing) {
    walk({
        {"", "", "", false, State::Login},
        kToMcuLogin,
        {"", "", "", false, State::McuLogin},
        kToRelay,
        {"", "", "", false, State::Relay},
    });
}

TEST(LoginDialogue, PasswordAnswerIsMarkedSecretAndNeverPrinted) {
    // The answer is marked secret even when it is just a bare CR.
    for (const std::optional<std::string>& password :
         {std::optional<std::string>(kPassword), std::optional<std::string>()}) {
        LoginDialogue dialogue(password);
        const DialogueStep answer = dialogue.step("Password:");
        EXPECT_TRUE(answer.writeIsSecret);
        EXPECT_TRUE(answer.logLine.empty());
        EXPECT_THAT(::testing::PrintToString(answer), Not(HasSubstr(kPassword)));
    }

    // This chunk order runs through all three states, so every other kind of answer is checked
    // too.
    LoginDialogue dialogue(kPassword);
    for (const char* chunk :
         {"User:", "**********", "Router>", "Router#", "Router#", "VELMO_K1#", "text"}) {
        SCOPED_TRACE(chunk);
        const DialogueStep step = dialogue.step(chunk);
        EXPECT_FALSE(step.writeIsSecret);
        EXPECT_THAT(step.write, Not(HasSubstr(kPassword)));
    }
    EXPECT_EQ(::testing::PrintToString(DialogueStep{.write = "enable\r"}),
              "{write: \"enable\\r\", log: \"\", relay: no}");
}

}  // namespace
}  // namespace velmo
