// Call durations in nanoseconds, counted in buckets of 1/64 of a power of
// two (under 1.6 % apart), small enough to keep one per process in shared
// memory and to add up afterwards.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace tovel::bench {

class LatencyHistogram {
public:
    void add(std::uint64_t ns)
    {
        ++counts_[bucket(ns)];
        ++total_;
    }

    void merge(const LatencyHistogram& other)
    {
        for (std::size_t i = 0; i < counts_.size(); ++i)
            counts_[i] += other.counts_[i];
        total_ += other.total_;
    }

    // The duration below which `fraction` of the calls ended (the upper
    // edge of its bucket).
    std::uint64_t quantile(double fraction) const
    {
        const auto wanted = static_cast<std::uint64_t>(fraction * static_cast<double>(total_));
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < counts_.size(); ++i) {
            seen += counts_[i];
            if (seen > wanted)
                return upper_edge(i);
        }
        return upper_edge(counts_.size() - 1);
    }

    std::uint64_t total() const { return total_; }

private:
    static constexpr unsigned sub_bits = 6;
    static constexpr unsigned max_bits = 40;  // about 18 minutes

    static std::size_t bucket(std::uint64_t ns)
    {
        if (ns < (1u << sub_bits))
            return static_cast<std::size_t>(ns);
        const unsigned top = static_cast<unsigned>(std::bit_width(ns)) - 1;  // ns >= 2^top
        if (top >= max_bits)
            return (max_bits - sub_bits + 1) << sub_bits;
        const auto sub = static_cast<unsigned>((ns >> (top - sub_bits)) & ((1u << sub_bits) - 1));
        return ((top - sub_bits + 1) << sub_bits) + sub;
    }

    static std::uint64_t upper_edge(std::size_t index)
    {
        const auto group = static_cast<unsigned>(index >> sub_bits);
        const auto sub = static_cast<std::uint64_t>(index & ((1u << sub_bits) - 1));
        if (group == 0)
            return sub + 1;
        const unsigned top = group + sub_bits - 1;
        return ((std::uint64_t{1} << sub_bits) + sub + 1) << (top - sub_bits);
    }

    std::array<std::uint64_t, ((max_bits - sub_bits + 2) << sub_bits)> counts_{};
    std::uint64_t total_ = 0;
};

}  // namespace tovel::bench
