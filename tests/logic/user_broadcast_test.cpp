// UserManager's listener list and broadcasts, with real windows on the test thread; the stored
// token sign-in and the sign-out through the command thread against the service stand-in.

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logic/user_manager.h"
#include "support/listener.h"
#include "support/log_capture.h"
#include "support/stand_in.h"

namespace {

using test::Listener;
using test::Server;
using test::StandIn;

// Returns the one shared UserManager, so its listeners and open state carry over from test to test
// unless Close is called.
UserManager* Users() { return kr::Singleton<UserManager>::Instance(); }

class UserBroadcast : public ::testing::Test {
 protected:
  // Runs after the test body, also when an ASSERT ended it early. By then the body's Listener
  // objects are destroyed, so closing here keeps a later test from broadcasting to their windows.
  void TearDown() override { Users()->Close(); }
  test::LogCapture log_;
};

TEST_F(UserBroadcast, MessageIds) {
  // Windows leaves ids from WM_USER (1024) upwards to applications. The first three start at
  // WM_USER + 100 and the kick is WM_USER + 200.
  EXPECT_EQ(kMsgRequestCodeResult, 1124u);
  EXPECT_EQ(kMsgLoginResult, 1125u);
  EXPECT_EQ(kMsgLogout, 1126u);
  EXPECT_EQ(kMsgKicked, 1224u);
}

TEST_F(UserBroadcast, ListenersGetEachMessageOnceInRegistrationOrder) {
  Listener login(1);
  Listener main(2);
  std::vector<int> order;
  login.onMessage = main.onMessage = [&](Listener& l, UINT) { order.push_back(l.id()); };

  // Broadcasting to an empty list is allowed and reaches no window.
  Users()->Broadcast(kMsgKicked, 0, 0);
  EXPECT_TRUE(order.empty());

  Users()->AddListener(login.wnd());
  Users()->AddListener(main.wnd());
  // A repeated window is logged and not added. Otherwise the broadcast below would record 1, 2, 1.
  Users()->AddListener(login.wnd());
  EXPECT_TRUE(log_.Contains(" is already a listener"));
  Users()->AddListener(nullptr);
  EXPECT_TRUE(log_.Contains("wnd is invalid"));

  Users()->Broadcast(kMsgKicked, 0, 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  // Close also empties the listener list, so the next broadcast leaves the count at two.
  Users()->Close();
  Users()->Broadcast(kMsgKicked, 0, 0);
  EXPECT_EQ(order.size(), 2u);
}

TEST_F(UserBroadcast, ABroadcastFromAnotherThreadReturnsWhenTheWindowHasHandledIt) {
  Listener main(1);
  std::atomic<bool> handled{false};
  main.onMessage = [&](Listener&, UINT) {
    // The delay exposes a broadcast that merely posts: it would return during the sleep, with
    // handled still false.
    Sleep(100);
    handled = true;
  };
  Users()->AddListener(main.wnd());
  std::atomic<bool> returned{false};
  std::atomic<bool> handledWhenReturned{false};
  std::thread sender([&] {
    Users()->Broadcast(kMsgKicked, 0, 0);
    handledWhenReturned = handled.load();
    returned = true;
  });
  // The window belongs to this thread, so a message sent from another thread is handled while this
  // one pumps. Joining the sender first would leave both threads waiting on each other.
  ASSERT_TRUE(test::PumpUntil([&] { return returned.load(); }));
  sender.join();
  EXPECT_TRUE(handledWhenReturned);
  ASSERT_EQ(main.received().size(), 1u);
  EXPECT_EQ(main.received()[0].thread, GetCurrentThreadId());
}

TEST_F(UserBroadcast, PostingNeedsAnOpenManager) {
  EXPECT_FALSE(Users()->LoginToken("t"));
  EXPECT_TRUE(log_.Contains("not open"));
  Users()->Open();
  // Clearing ties the next match to the second Open and not to something logged earlier.
  log_.Clear();
  Users()->Open();
  EXPECT_TRUE(log_.Contains("already open"));
  EXPECT_FALSE(Users()->LoginToken(""));
  EXPECT_TRUE(log_.Contains("token is invalid"));
  Users()->Close();
  log_.Clear();
  EXPECT_FALSE(Users()->LoginToken("t"));
  EXPECT_TRUE(log_.Contains("not open"));
}

TEST_F(UserBroadcast, StoredTokenSignInAndSignOut) {
  ASSERT_TRUE(StandIn::Reset(Server::kHttps));
  test::ApiBase api(StandIn::ApiBase(Server::kHttps));
  Listener main(1);
  // Registered before the sign-in starts, so the result cannot be broadcast ahead of the listener.
  Users()->AddListener(main.wnd());
  Users()->Open();

  ASSERT_TRUE(Users()->LoginToken("stored-token"));
  // LoginToken returning true means just that the command was accepted; the outcome arrives later
  // as a message that has to be pumped.
  ASSERT_TRUE(test::PumpUntil([&] { return main.Count(kMsgLoginResult) == 1; }));
  EXPECT_EQ(main.received()[0].wParam, 1u);
  EXPECT_EQ(main.received()[0].userId, "10001");
  EXPECT_EQ(main.received()[0].text, "Local Tester");
  UserInfo user = Users()->GetUser();
  EXPECT_EQ(user.token, "stored-token");
  EXPECT_EQ(user.loginType, kLoginTypeToken);

  Users()->Logout("kick");
  ASSERT_TRUE(test::PumpUntil([&] { return main.Count(kMsgLogout) == 1; }));
  EXPECT_EQ(main.received().back().text, "kick");
  EXPECT_EQ(Users()->GetUser().loginType, kLoginTypeNone);

  // A profile reply with the kicked code: the kick broadcast, then a failed sign-in without text.
  ASSERT_TRUE(StandIn::AddScenario(Server::kHttps, {{"path", "/user/info"}, {"preset", "kicked"}}));
  ASSERT_TRUE(Users()->LoginToken("stale-token"));
  // The first sign-in already counted one result, so this waits for the second. The result comes
  // last, which lets the kick be checked without another wait.
  ASSERT_TRUE(test::PumpUntil([&] { return main.Count(kMsgLoginResult) == 2; }));
  EXPECT_EQ(main.Count(kMsgKicked), 1);
  EXPECT_EQ(main.received().back().wParam, 0u);
  EXPECT_EQ(main.received().back().text, "");
  EXPECT_TRUE(log_.Contains("GetUserInfo failed"));
}

}  // namespace
