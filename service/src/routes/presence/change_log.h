// What the presence board holds of one kind of row (users or agent sessions), indexed three ways: by
// key; newest first by when it was last updated (the list's order, and the rows crossing a time line
// between two versions); and by the change that wrote it (what changed since a version). A row that
// left is kept by the change that removed it, for as long as a version before it is answered.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace quarn {

template <typename Key, typename Row>
class ChangeLog {
 public:
  struct Item {
    Row row;
    std::int64_t seq = 0;
    std::int64_t updated_at = 0;
  };

  void clear() { *this = ChangeLog(); }

  void put(const Key& key, Row row, std::int64_t seq, std::int64_t updated_at) {
    erase(key);
    forget_left(key);
    items_.emplace(key, Item{std::move(row), seq, updated_at});
    by_time_.emplace(updated_at, key);
    by_seq_.emplace(seq, key);
  }

  void leave(const Key& key, std::int64_t seq, std::int64_t at) {
    erase(key);
    forget_left(key);
    left_.emplace(key, std::make_pair(seq, at));
    left_by_seq_.emplace(seq, key);
  }

  Item* find(const Key& key) {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : &it->second;
  }

  // Calls `visit(key, item)` newest first while it answers true.
  template <typename F>
  void each_newest_first(F visit) {
    for (const auto& [updated_at, key] : by_time_) {
      if (!visit(key, items_.at(key))) return;
    }
  }

  // Calls `visit(key, item)` in key order from `from` on, while it answers true.
  template <typename F>
  void each_from(const Key& from, F visit) {
    for (auto it = items_.lower_bound(from); it != items_.end(); ++it) {
      if (!visit(it->first, it->second)) return;
    }
  }

  // Keys written by changes after `seq`, and keys removed by them.
  std::vector<Key> changed_after(std::int64_t seq) const { return keys_after(by_seq_, seq); }
  std::vector<Key> left_after(std::int64_t seq) const { return keys_after(left_by_seq_, seq); }

  // Keys last updated in (after, upto].
  std::vector<Key> updated_between(std::int64_t after, std::int64_t upto) const {
    std::vector<Key> out;
    if (after >= upto) return out;
    for (auto it = by_time_.lower_bound({upto, Key{}}); it != by_time_.end() && it->first > after; ++it)
      out.push_back(it->second);
    return out;
  }

  // Drops rows last updated before `updated_before` and removals older than `left_before`.
  void forget(std::int64_t updated_before, std::int64_t left_before) {
    while (!by_time_.empty() && std::prev(by_time_.end())->first < updated_before) {
      erase(Key(std::prev(by_time_.end())->second));
    }
    std::erase_if(left_, [&](const auto& entry) {
      if (entry.second.second >= left_before) return false;
      left_by_seq_.erase({entry.second.first, entry.first});
      return true;
    });
  }

 private:
  // Newest first, then by key: the list's order.
  struct NewestFirst {
    bool operator()(const std::pair<std::int64_t, Key>& a, const std::pair<std::int64_t, Key>& b) const {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    }
  };
  using BySeq = std::set<std::pair<std::int64_t, Key>>;

  static std::vector<Key> keys_after(const BySeq& index, std::int64_t seq) {
    std::vector<Key> out;
    for (auto it = index.upper_bound({seq, Key{}}); it != index.end(); ++it) {
      if (it->first > seq) out.push_back(it->second);
    }
    return out;
  }

  void erase(const Key& key) {
    auto it = items_.find(key);
    if (it == items_.end()) return;
    by_time_.erase({it->second.updated_at, key});
    by_seq_.erase({it->second.seq, key});
    items_.erase(it);
  }

  void forget_left(const Key& key) {
    auto it = left_.find(key);
    if (it == left_.end()) return;
    left_by_seq_.erase({it->second.first, key});
    left_.erase(it);
  }

  std::map<Key, Item> items_;
  std::set<std::pair<std::int64_t, Key>, NewestFirst> by_time_;
  BySeq by_seq_;
  std::map<Key, std::pair<std::int64_t, std::int64_t>> left_;  // key -> (seq, when)
  BySeq left_by_seq_;
};

}  // namespace quarn
