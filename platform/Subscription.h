// TSubscription and TSubscribers: the one way in which a part of the program hears of changes in
// another. The observed object owns a TSubscribers list; whoever subscribes gets a TSubscription
// and keeps it as long as it wants to hear: destroying it (or Reset) removes the handler. Either
// side may go first: a subscription that outlives its list ends as a no-op.
//
//   class TClock { public: platform::TSubscribers<void(int tick)> Ticked; };
//   TSubscription s = clock.Ticked.Subscribe([this](int tick) { Show(tick); });
//
// Single-threaded: subscribing, ending and notifying happen on one thread (the program's main
// thread). A handler may subscribe or end subscriptions while it runs: a handler added during a
// notification is called from the next one on, a handler ended during a notification is not called
// any more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelo::platform {

class TSubscription {
 public:
  TSubscription() = default;
  // `end` runs once, when the subscription ends.
  explicit TSubscription(std::function<void()> end) : FEnd(std::move(end)) {}
  ~TSubscription() { Reset(); }
  TSubscription(TSubscription&& other) noexcept : FEnd(std::exchange(other.FEnd, nullptr)) {}
  TSubscription& operator=(TSubscription&& other) noexcept {
    if (this != &other) {
      Reset();
      FEnd = std::exchange(other.FEnd, nullptr);
    }
    return *this;
  }
  TSubscription(const TSubscription&) = delete;
  TSubscription& operator=(const TSubscription&) = delete;

  // Ends the subscription now; nothing when it has ended already.
  void Reset() {
    if (auto end = std::exchange(FEnd, nullptr)) end();
  }
  bool Active() const { return FEnd != nullptr; }

 private:
  std::function<void()> FEnd;
};

template <class Signature>
class TSubscribers;

template <class Result, class... Args>
class TSubscribers<Result(Args...)> {
 public:
  using THandler = std::function<Result(Args...)>;

  TSubscribers() = default;
  // Subscriptions still held elsewhere find the list gone.
  ~TSubscribers() { Clear(); }
  TSubscribers(const TSubscribers&) = delete;
  TSubscribers& operator=(const TSubscribers&) = delete;

  // Adds `handler` at the end of the list. An empty handler is not added (the subscription it
  // returns is inactive).
  [[nodiscard]] TSubscription Subscribe(THandler handler) {
    if (!handler) return {};
    auto entry = std::make_shared<TEntry>(TEntry{std::move(handler), true});
    FState->Entries.push_back(entry);
    std::weak_ptr<TState> state = FState;
    std::weak_ptr<TEntry> weak_entry = entry;
    return TSubscription([state, weak_entry] {
      const auto s = state.lock();
      const auto e = weak_entry.lock();
      if (!e) return;
      e->Active = false;
      if (s) std::erase(s->Entries, e);
    });
  }

  // Calls every handler in the order of subscription.
  void Notify(Args... args) const {
    const auto entries = FState->Entries;
    for (const auto& entry : entries)
      if (entry->Active) entry->Handler(args...);
  }

  // For handlers that may refuse: true when none of them answers false. Stops at the first refusal.
  bool AllAgree(Args... args) const
    requires std::is_same_v<Result, bool>
  {
    const auto entries = FState->Entries;
    for (const auto& entry : entries)
      if (entry->Active && !entry->Handler(args...)) return false;
    return true;
  }

  size_t Count() const { return FState->Entries.size(); }
  // Drops every handler (the owner is about to go): none is called again.
  void Clear() {
    for (auto& entry : FState->Entries) entry->Active = false;
    FState->Entries.clear();
  }

 private:
  struct TEntry {
    THandler Handler;
    bool Active;
  };
  struct TState {
    std::vector<std::shared_ptr<TEntry>> Entries;
  };
  std::shared_ptr<TState> FState = std::make_shared<TState>();
};

}  // namespace kelo::platform
