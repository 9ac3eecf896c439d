#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace Defaults {

// What every lock of the library offers; not recursive.
class DefaultsLockProtocol {
 public:
  virtual ~DefaultsLockProtocol() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

// A small non-recursive lock. Creating one always gives the allocated form;
// both forms wrap the same kind of mutex here, they differ only in where it
// lives.
class Lock {
 public:
  class UnfairLock final : public DefaultsLockProtocol {
   public:
    UnfairLock() : mutex_(std::make_unique<std::mutex>()) {}
    void lock() override { mutex_->lock(); }
    void unlock() override { mutex_->unlock(); }

   private:
    std::unique_ptr<std::mutex> mutex_;
  };
  class AllocatedUnfairLock final : public DefaultsLockProtocol {
   public:
    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }

   private:
    std::mutex mutex_;
  };

  Lock() : impl_(std::make_unique<AllocatedUnfairLock>()) {}
  explicit Lock(std::unique_ptr<DefaultsLockProtocol> impl) : impl_(std::move(impl)) {}
  void lock() { impl_->lock(); }
  void unlock() { impl_->unlock(); }
  const DefaultsLockProtocol& form() const { return *impl_; }

 private:
  std::unique_ptr<DefaultsLockProtocol> impl_;
};

// A value every access to which takes the lock. Read once and work on the
// copy when a consistent snapshot is needed.
template <class Value>
class _DefaultsAtomic {
 public:
  explicit _DefaultsAtomic(Value value = Value()) : _value(std::move(value)) {}

  Value get() const {
    std::lock_guard guard(lock);
    return _value;
  }
  void set(Value value) {
    std::lock_guard guard(lock);
    _value = std::move(value);
  }
  // Runs `change` on the value under the lock and returns what it returns.
  template <class F>
  auto modify(F&& change) {
    std::lock_guard guard(lock);
    return std::forward<F>(change)(_value);
  }

 private:
  mutable Lock lock;
  Value _value;
};

}  // namespace Defaults
