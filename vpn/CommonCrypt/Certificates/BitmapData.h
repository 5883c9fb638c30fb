#pragma once
// A fixed-width set of flag bits with an iterator over the bits that are set,
// lowest first. The confirm-reason bits of a server certificate are held and
// walked this way.

#include <cstddef>
#include <iterator>
#include <limits>
#include <type_traits>

template <typename T>
class CBitmapData {
    static_assert(std::is_unsigned<T>::value, "a bitmap is made of unsigned bits");

public:
    static constexpr unsigned int kBitCount = std::numeric_limits<T>::digits;

    // Visits the set bits from the lowest to the highest; dereferencing gives
    // the bit's mask. The end iterator stands at position kBitCount.
    class setbit_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = T;

        setbit_iterator(T bits, unsigned int position) : m_bits(bits), m_position(position) { skipClear(); }

        T operator*() const { return static_cast<T>(T(1) << m_position); }
        unsigned int position() const { return m_position; }

        setbit_iterator& operator++()
        {
            ++m_position;
            skipClear();
            return *this;
        }
        setbit_iterator operator++(int)
        {
            setbit_iterator before = *this;
            ++*this;
            return before;
        }

        bool operator==(const setbit_iterator& other) const
        {
            return m_bits == other.m_bits && m_position == other.m_position;
        }
        bool operator!=(const setbit_iterator& other) const { return !(*this == other); }

    private:
        void skipClear()
        {
            while (m_position < kBitCount && (m_bits & (T(1) << m_position)) == 0) {
                ++m_position;
            }
        }

        T m_bits;
        unsigned int m_position;
    };

    explicit CBitmapData(T bits = 0) : m_bits(bits) {}

    T Get() const { return m_bits; }
    void Set(T bits) { m_bits = bits; }
    CBitmapData& operator|=(T bits)
    {
        m_bits |= bits;
        return *this;
    }
    // True when any bit of the mask is set.
    bool IsSet(T mask) const { return (m_bits & mask) != 0; }

    setbit_iterator setbit_begin() const { return setbit_iterator(m_bits, 0); }
    setbit_iterator setbit_end() const { return setbit_iterator(m_bits, kBitCount); }

private:
    T m_bits;
};
