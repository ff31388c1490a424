// Intrusive reference counting for every UI object of the library (windows, widgets,
// dialogs) and the one smart handle that holds them.
//
// A new object starts with a count of 1 that belongs to its creator, as COM objects do, so
// an object that lives on the stack or inside another object is never deleted by a stray
// handle: DMSmartPtrT::Adopt takes over that first count, DMSmartPtrT's ordinary
// constructors add one. AddRef and Release may be called from any thread.
// Nothing here can fail.
#pragma once

#include "dm/DMExport.h"

#include <atomic>
#include <cstddef>
#include <utility>

namespace DM {

class DM_API DMRefNum {
public:
    DMRefNum() = default;
    DMRefNum(const DMRefNum&) = delete;
    DMRefNum& operator=(const DMRefNum&) = delete;

    long AddRef() { return ++refCount_; }
    // Deletes the object (through OnFinalRelease) when the last count goes.
    long Release()
    {
        long left = --refCount_;
        if (left == 0)
            OnFinalRelease();
        return left;
    }
    long GetRefCount() const { return refCount_.load(); }

protected:
    virtual ~DMRefNum() = default;
    // Heap objects go away here; an object that manages its own storage may override it.
    virtual void OnFinalRelease() { delete this; }

private:
    std::atomic<long> refCount_{1};
};

// A counted reference to a DMRefNum-derived object. Null is allowed everywhere.
template <class T>
class DMSmartPtrT {
public:
    DMSmartPtrT() = default;
    DMSmartPtrT(std::nullptr_t) {}
    // Adds a count: the caller keeps its own.
    DMSmartPtrT(T* p) : p_(p)
    {
        if (p_)
            p_->AddRef();
    }
    DMSmartPtrT(const DMSmartPtrT& other) : DMSmartPtrT(other.p_) {}
    DMSmartPtrT(DMSmartPtrT&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U>
    DMSmartPtrT(const DMSmartPtrT<U>& other) : DMSmartPtrT(static_cast<T*>(other.get()))
    {
    }
    ~DMSmartPtrT() { reset(); }

    DMSmartPtrT& operator=(const DMSmartPtrT& other)
    {
        DMSmartPtrT copy(other);
        swap(copy);
        return *this;
    }
    DMSmartPtrT& operator=(DMSmartPtrT&& other) noexcept
    {
        DMSmartPtrT moved(std::move(other));
        swap(moved);
        return *this;
    }
    DMSmartPtrT& operator=(T* p)
    {
        DMSmartPtrT copy(p);
        swap(copy);
        return *this;
    }

    // Takes over the count the caller holds (the first count of a new object).
    static DMSmartPtrT Adopt(T* p)
    {
        DMSmartPtrT result;
        result.p_ = p;
        return result;
    }
    // Gives the count up to the caller, who must Release it.
    T* Detach() { return std::exchange(p_, nullptr); }

    void reset()
    {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    void Release() { reset(); }
    void swap(DMSmartPtrT& other) noexcept { std::swap(p_, other.p_); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    operator T*() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool isNull() const { return p_ == nullptr; }

private:
    T* p_ = nullptr;
};

// Creates a reference-counted object and hands its first count to the returned handle.
template <class T, class... Args>
DMSmartPtrT<T> DMNew(Args&&... args)
{
    return DMSmartPtrT<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace DM
