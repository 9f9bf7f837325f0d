// A value that one thread writes and another reads without a lock. Each access is a whole
// atomic load or store, so a reader sees the old or the new value; the wrapper copies like
// a plain value so records holding it stay copyable.
#pragma once
#include <atomic>

template <typename T>
class RelaxedAtomic {
public:
    RelaxedAtomic(T value = T()) : v_(value) {}
    RelaxedAtomic(const RelaxedAtomic& other) : v_(other.load()) {}
    RelaxedAtomic& operator=(const RelaxedAtomic& other)
    {
        store(other.load());
        return *this;
    }
    RelaxedAtomic& operator=(T value)
    {
        store(value);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return v_.load(std::memory_order_relaxed); }
    void store(T value) { v_.store(value, std::memory_order_relaxed); }
    RelaxedAtomic& operator+=(T d)
    {
        store(static_cast<T>(load() + d));
        return *this;
    }
    RelaxedAtomic& operator-=(T d)
    {
        store(static_cast<T>(load() - d));
        return *this;
    }
    RelaxedAtomic& operator++()
    {
        store(static_cast<T>(load() + 1));
        return *this;
    }
    RelaxedAtomic& operator--()
    {
        store(static_cast<T>(load() - 1));
        return *this;
    }

private:
    std::atomic<T> v_;
};
