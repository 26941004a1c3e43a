#pragma once

#include <array>
#include <cstdint>

// The exchange's objects and operations by code: the Czech names the packet decoder shows,
// and how long a reply to a read of each object stays fresh in the reply cache.
struct ObjectInfo
{
    const char* name;    // UTF-8 display name
    uint32_t lifetimeMs; // how long a reply to a read of it stays fresh in the cache
};
// Codes 0 to 26; lifetime of a code above 26 is 10 ms.
extern const std::array<ObjectInfo, 27> ObjectTable;
extern const std::array<const char*, 6> OperationNames;
uint32_t objectLifetimeMs(uint8_t objectCode);
