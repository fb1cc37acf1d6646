// The names of what is running now (the record files of the console sessions in progress): the
// console marks a record running for as long as its session lasts, the records page asks. Safe
// to use from any thread; the lock is held only to copy or change the set.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace velmo {

class RunningNames {
  public:
    // Marks a name running from construction until destruction or reset(); moves with its mark.
    // A default one marks nothing.
    class Mark {
      public:
        Mark() = default;
        Mark(std::shared_ptr<RunningNames> names, std::string name);
        Mark(Mark&& other) noexcept = default;
        Mark& operator=(Mark&& other) noexcept;
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
        ~Mark() { reset(); }
        void reset();

      private:
        std::shared_ptr<RunningNames> names_;
        std::string name_;
    };

    bool contains(std::string_view name) const;
    // A copy of the names running now.
    std::set<std::string, std::less<>> now() const;

  private:
    void add(const std::string& name);
    void remove(const std::string& name);

    mutable std::mutex mutex_;
    // guarded by mutex_; a multiset so that a name marked twice stays until both marks go
    std::multiset<std::string, std::less<>> names_;
};

}  // namespace velmo
