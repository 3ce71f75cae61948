// The shape of the event table: what an entry of kEvents holds, how the
// window's mailbox delivers the events of each kind, and the lookups on the
// table. The table itself, a name constant per event and kEvents, is
// tessival/app/events.hpp, written from app/events.json when the build is
// configured; include that one. Header-only and constant.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace tessival::app {

// How the window's mailbox delivers an event while deliveries wait (a
// burst of prints, a page that is behind).
enum class Delivery {
    // Every one is delivered, in order, and goes to the page at once.
    InOrder,
    // The page only overwrites it: a newer one replaces the one still
    // waiting, at the end of the queue; in a burst of prints it waits for the
    // next paint budget's delivery.
    Superseded,
    // The prints: in order, paced to one delivery per paint budget in a
    // burst; of those waiting only the newest the page lists are kept, and
    // the one before them.
    Trimmed,
};

struct EventEntry {
    std::string_view name;
    Delivery delivery = Delivery::InOrder;
};

// The names of `table` delivered as `kind`, in the table's order.
template <const auto& table, Delivery kind>
constexpr auto event_names_delivered() {
    constexpr auto count = static_cast<std::size_t>(
        std::count_if(table.begin(), table.end(), [](const EventEntry& entry) { return entry.delivery == kind; }));
    std::array<std::string_view, count> names{};
    std::size_t next = 0;
    for (const EventEntry& entry : table) {
        if (entry.delivery == kind) names[next++] = entry.name;
    }
    return names;
}

// No name appears twice in `table`.
template <std::size_t size>
constexpr bool event_names_unique(const std::array<EventEntry, size>& table) {
    for (std::size_t i = 0; i < size; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (table[i].name == table[j].name) return false;
        }
    }
    return true;
}

}  // namespace tessival::app
