// The library's growable array: elements, count, capacity and a growth step. Used where the
// library hands an array to a callee that fills it (IDMExternalHandler::GetFunctionNames).
#pragma once

#include <cstddef>
#include <vector>

namespace DM {

template <class T>
class DMArrayT {
public:
    // growBy: how many slots the array adds when it is full (0: doubles, at least 1).
    explicit DMArrayT(size_t growBy = 0) : m_growBy(growBy) {}

    size_t GetCount() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    size_t GetCapacity() const { return m_items.capacity(); }
    size_t GetGrowBy() const { return m_growBy; }
    void SetGrowBy(size_t growBy) { m_growBy = growBy; }

    const T& GetAt(size_t index) const { return m_items.at(index); }
    T& GetAt(size_t index) { return m_items.at(index); }
    const T& operator[](size_t index) const { return m_items.at(index); }
    T& operator[](size_t index) { return m_items.at(index); }
    const T* GetData() const { return m_items.data(); }

    // Returns the new element's index.
    size_t Add(const T& item)
    {
        if (m_items.size() == m_items.capacity()) {
            size_t step = m_growBy != 0 ? m_growBy : (m_items.empty() ? 1 : m_items.size());
            m_items.reserve(m_items.size() + step);
        }
        m_items.push_back(item);
        return m_items.size() - 1;
    }
    // Empties the array; the growth step stays.
    void RemoveAll() { m_items.clear(); }

    typename std::vector<T>::const_iterator begin() const { return m_items.begin(); }
    typename std::vector<T>::const_iterator end() const { return m_items.end(); }

private:
    std::vector<T> m_items;
    size_t m_growBy;
};

}  // namespace DM
