// An array whose room comes zeroed from calloc, which hands a large one
// over as fresh pages: a vector's fill would store every element once
// more at each doubling. For the open-addressed tables whose free slot is
// all zeros.
#ifndef KIV_CORE_ZEROEDARRAY_H
#define KIV_CORE_ZEROEDARRAY_H

#include <cstddef>
#include <cstdlib>
#include <type_traits>
#include <utility>

template <class T> class ZeroedArray {
    static_assert(std::is_trivial<T>::value, "zeroed bytes make the elements");

public:
    ZeroedArray() = default;
    ~ZeroedArray() { release(); }
    ZeroedArray(const ZeroedArray &) = delete;
    ZeroedArray &operator=(const ZeroedArray &) = delete;
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    T &operator[](std::size_t i) { return m_items[i]; }
    const T &operator[](std::size_t i) const { return m_items[i]; }
    T *data() { return m_items; }
    // Makes the array `size` zeroed elements, its old ones dropped; false,
    // with the array left empty, when there is no memory for them.
    bool allocate(std::size_t size)
    {
        release();
        m_items = static_cast<T *>(std::calloc(size, sizeof(T)));
        m_size = m_items ? size : 0;
        return m_items != nullptr;
    }
    void release()
    {
        std::free(m_items);
        m_items = nullptr;
        m_size = 0;
    }
    void swap(ZeroedArray &other)
    {
        std::swap(m_items, other.m_items);
        std::swap(m_size, other.m_size);
    }

private:
    T *m_items = nullptr;
    std::size_t m_size = 0;
};

#endif
