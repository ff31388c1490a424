// The library's growable array: elements, count, capacity and a growth step. Used where the
// library hands an array to a callee that fills it (IDMExternalHandler::GetFunctionNames).
// Nothing here reports a failure; an index past the end is the caller's error: at() throws.
#pragma once

#include <cstddef>
#include <vector>

namespace DM {

template <class T>
class DMArrayT {
public:
    // growBy: how many slots the array adds when it is full (0: doubles, at least 1).
    explicit DMArrayT(size_t growBy = 0) : growBy_(growBy) {}

    size_t GetCount() const { return items_.size(); }
    bool IsEmpty() const { return items_.empty(); }
    size_t GetCapacity() const { return items_.capacity(); }
    size_t GetGrowBy() const { return growBy_; }
    void SetGrowBy(size_t growBy) { growBy_ = growBy; }

    const T& GetAt(size_t index) const { return items_.at(index); }
    T& GetAt(size_t index) { return items_.at(index); }
    const T& operator[](size_t index) const { return items_.at(index); }
    T& operator[](size_t index) { return items_.at(index); }
    const T* GetData() const { return items_.data(); }

    // Returns the new element's index.
    size_t Add(const T& item)
    {
        if (items_.size() == items_.capacity()) {
            size_t step = growBy_ != 0 ? growBy_ : (items_.empty() ? 1 : items_.size());
            items_.reserve(items_.size() + step);
        }
        items_.push_back(item);
        return items_.size() - 1;
    }
    // Empties the array; the growth step stays.
    void RemoveAll() { items_.clear(); }

    typename std::vector<T>::const_iterator begin() const { return items_.begin(); }
    typename std::vector<T>::const_iterator end() const { return items_.end(); }

private:
    std::vector<T> items_;
    size_t growBy_;
};

}  // namespace DM
