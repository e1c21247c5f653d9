/*
 * Checks that a Responder sends one answer per call, whoever tries first: the handle, a copy of
 * its callback, or the rejection sent when nobody has answered. Most tests put the responder in an
 * inner block, because the end of its life is what triggers that rejection, and count the
 * collected answers afterwards.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "shell/responder.h"

namespace orvane::shell {
namespace {

// Collects envelopes under a lock, since several threads may answer. The sink keeps a pointer to
// this object, so a Sent must outlive the responder and the callbacks made with it.
struct Sent {
  std::mutex mutex;
  std::vector<nlohmann::json> answers;
  Responder::Send sink() {
    return [this](std::string envelope) {
      std::lock_guard lock(mutex);
      answers.push_back(nlohmann::json::parse(envelope));
    };
  }
};

TEST(Responder, FirstAnswerWinsAndLaterOnesAreDropped) {
  Sent sent;
  {
    Responder responder(3, "installer_tasks", sent.sink());
    auto respond = responder.callback();
    respond({true, "[]"});
    respond({false, "busy"});
    EXPECT_FALSE(responder.reject("late"));
    EXPECT_TRUE(responder.answered());
  }
  ASSERT_EQ(sent.answers.size(), 1u);
  EXPECT_EQ(sent.answers[0], nlohmann::json({{"id", 3}, {"ok", true}, {"value", nlohmann::json::array()}}));
}

TEST(Responder, DroppedUnansweredCallIsRejectedOnce) {
  Sent sent;
  {
    Responder responder(8, "session_load", sent.sink());
    auto copy = responder.callback();
    // Neither copy is ever called. When the block ends the responder and both copies go away, and
    // together they must cause one rejection, not three.
    auto another = copy;
  }
  ASSERT_EQ(sent.answers.size(), 1u);
  EXPECT_EQ(sent.answers[0]["id"], 8);
  EXPECT_EQ(sent.answers[0]["ok"], false);
  EXPECT_EQ(sent.answers[0]["error"], unanswered_text("session_load"));
  EXPECT_NE(unanswered_text("session_load").find("session_load"), std::string::npos);
}

TEST(Responder, CallbackOutlivingTheShellHandleStillAnswers) {
  Sent sent;
  std::function<void(Outcome)> kept;
  {
    Responder responder(5, "installer_start", sent.sink());
    kept = responder.callback();
  }
  EXPECT_TRUE(sent.answers.empty());  // not answered yet, and not given up on either
  kept({false, "bad_url"});
  // Releases the last callback after it has answered, which must not add a rejection.
  kept = nullptr;
  ASSERT_EQ(sent.answers.size(), 1u);
  EXPECT_EQ(sent.answers[0]["error"], "bad_url");
}

TEST(Responder, RacingAnswersSendExactlyOne) {
  for (int round = 0; round < 50; ++round) {
    Sent sent;
    {
      Responder responder(1, "installer_cancel", sent.sink());
      std::vector<std::thread> threads;
      for (int i = 0; i < 8; ++i) {
        threads.emplace_back([cb = responder.callback(), i] { cb({true, std::to_string(i)}); });
      }
      // All threads are joined before the responder goes, so the answers are counted when nobody
      // can still write them.
      for (auto& t : threads) t.join();
    }
    ASSERT_EQ(sent.answers.size(), 1u);
  }
}

TEST(Responder, ThrowingSinkDoesNotEscape) {
  Responder responder(1, "app_info", [](std::string) { throw std::runtime_error("page gone"); });
  // The answer counts as given although the sink threw, so the next attempt returns false instead
  // of sending again.
  EXPECT_TRUE(responder.answer({true, "null"}));
  EXPECT_FALSE(responder.answer({true, "null"}));
}

}  // namespace
}  // namespace orvane::shell
