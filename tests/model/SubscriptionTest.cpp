// The subscription type that every observed object of the core hands out: a handler is heard as
// long as its subscription lives, in the order of subscription, and either side may go first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Subscription.h"

using kelo::platform::TSubscribers;
using kelo::platform::TSubscription;

TEST(Subscription, HandlersAreHeardInOrderWhileTheirSubscriptionLives) {
  TSubscribers<void(const std::string&)> list;
  std::vector<std::string> heard;
  TSubscription first = list.Subscribe([&](const std::string& s) { heard.push_back("1" + s); });
  {
    TSubscription second = list.Subscribe([&](const std::string& s) { heard.push_back("2" + s); });
    EXPECT_EQ(list.Count(), 2u);
    list.Notify("a");
  }
  EXPECT_EQ(list.Count(), 1u);
  list.Notify("b");
  first.Reset();
  EXPECT_FALSE(first.Active());
  list.Notify("c");
  EXPECT_EQ(heard, (std::vector<std::string>{"1a", "2a", "1b"}));
}

TEST(Subscription, AnEmptyHandlerIsNotAdded) {
  TSubscribers<void()> list;
  TSubscription s = list.Subscribe(nullptr);
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(list.Count(), 0u);
  list.Notify();
}

TEST(Subscription, AMovedSubscriptionEndsOnceWithItsLastOwner) {
  TSubscribers<void()> list;
  int heard = 0;
  TSubscription a = list.Subscribe([&] { ++heard; });
  TSubscription b = std::move(a);
  EXPECT_FALSE(a.Active());  // NOLINT(bugprone-use-after-move): a moved-from subscription is inactive
  EXPECT_TRUE(b.Active());
  list.Notify();
  TSubscription c;
  c = std::move(b);
  list.Notify();
  c = TSubscription();
  list.Notify();
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(list.Count(), 0u);
}

TEST(Subscription, ASubscriptionOutlivingItsListEndsQuietly) {
  TSubscription s;
  {
    TSubscribers<void(int)> list;
    s = list.Subscribe([](int) {});
  }
  EXPECT_TRUE(s.Active());
  s.Reset();  // the list is gone: nothing to remove, nothing fails
  EXPECT_FALSE(s.Active());
}

TEST(Subscription, HandlersMaySubscribeAndEndSubscriptionsWhileTheyRun) {
  TSubscribers<void()> list;
  std::vector<int> heard;
  TSubscription later, second;
  TSubscription first = list.Subscribe([&] {
    heard.push_back(1);
    second.Reset();  // ended before its turn: not called any more
    if (!later.Active()) later = list.Subscribe([&] { heard.push_back(3); });  // from the next round on
  });
  second = list.Subscribe([&] { heard.push_back(2); });
  list.Notify();
  list.Notify();
  EXPECT_EQ(heard, (std::vector<int>{1, 1, 3}));
}

TEST(Subscription, AgreementStopsAtTheFirstRefusal) {
  TSubscribers<bool(int)> list;
  int asked = 0;
  TSubscription yes = list.Subscribe([&](int) { ++asked; return true; });
  TSubscription no = list.Subscribe([&](int v) { ++asked; return v > 0; });
  TSubscription after = list.Subscribe([&](int) { ++asked; return true; });
  EXPECT_TRUE(list.AllAgree(1));
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(list.AllAgree(-1));
  EXPECT_EQ(asked, 5);
  no.Reset();
  EXPECT_TRUE(list.AllAgree(-1));
}
