/*
 * Decides whether an address belongs to the configured subnet and address lists. An entry with a
 * slash is parsed as a network and checked against the parsed address. An entry without a slash is
 * matched on its text: a subnet as a dotted prefix, an address by exact equality. The constructor
 * also turns every usable entry into value and mask pairs, kept per address family in V4Prefixes
 * and V6Prefixes, and notes whether any subnet without a slash contains a colon. Matches tries the
 * text match first and parses the address only when there are networks to check.
 */
#include "TAddressFilter.h"

#include <optional>

namespace {
bool HasSlash(std::string_view entry)
{
    return entry.find('/') != std::string_view::npos;
}

bool MatchesTextually(std::string_view address, const std::vector<std::string>& subnets,
                      const std::vector<std::string>& addresses)
{
    // An empty subnet entry would be a bare "." prefix and matches nothing.
    for (const std::string& subnet : subnets) {
        if (!subnet.empty() && address.size() > subnet.size() && address.starts_with(subnet)
            && address[subnet.size()] == '.' && !HasSlash(subnet))
            return true;
    }
    for (const std::string& ip : addresses) {
        // Only an exact text match counts, with no normalising of the address.
        if (address == ip && !HasSlash(ip))
            return true;
    }
    return false;
}

// A subnet entry of one to three whole octets as a dotted quad writes them (no leading
// zeros, 0..255): the prefix it stands for. Any other entry matches no dotted quad.
std::optional<std::pair<std::uint32_t, int>> OctetPrefix(std::string_view entry)
{
    std::uint32_t value = 0;
    int octets = 0;
    std::size_t p = 0;
    while (true) {
        const std::size_t start = p;
        unsigned octet = 0;
        // At most three digits are read per octet, so "1000" stops after "100" and is then refused
        // because the character that follows is not a dot.
        while (p < entry.size() && entry[p] >= '0' && entry[p] <= '9' && p - start < 3)
            octet = octet * 10 + static_cast<unsigned>(entry[p++] - '0');
        const std::size_t length = p - start;
        // An empty octet, a value over 255 or a leading zero, as in "010", is refused.
        if (length == 0 || octet > 255 || (length > 1 && entry[start] == '0'))
            return std::nullopt;
        value = (value << 8) | octet;
        ++octets;
        if (p == entry.size())
            break;
        if (entry[p] != '.' || octets == 3)
            return std::nullopt;
        ++p;
    }
    // The octets are shifted to the top of the address. For example, "10.0" reads as 10 and then
    // 2560, and with two octets becomes 10 << 24 with length 16.
    return std::pair{value << (8 * (4 - octets)), 8 * octets};
}
}

TAddressFilter::TAddressFilter(const std::vector<std::string>& subnets, const std::vector<std::string>& addresses)
    : Subnets(subnets), Addresses(addresses)
{
    // Slash entries from both lists become networks; one that does not parse is dropped without
    // any error.
    for (const auto* list : {&Subnets, &Addresses}) {
        for (const std::string& entry : *list) {
            if (!HasSlash(entry))
                continue;
            if (const std::optional<TIpNetwork> network = TIpNetwork::Parse(entry)) {
                Networks.push_back(*network);
                if (network->Base.IsV4())
                    AddV4(network->Base, network->Length);
                else
                    AddV6(network->Base, network->Length);
            }
        }
    }
    for (const std::string& entry : Subnets) {
        if (HasSlash(entry))
            continue;
        if (const auto prefix = OctetPrefix(entry)) {
            const unsigned char bytes[4] = {static_cast<unsigned char>(prefix->first >> 24),
                                            static_cast<unsigned char>(prefix->first >> 16),
                                            static_cast<unsigned char>(prefix->first >> 8),
                                            static_cast<unsigned char>(prefix->first)};
            AddV4(TIpAddress::FromV4(bytes), prefix->second);
        }
        // A colon marks a subnet written as IPv6 text. It still goes through the text match, and
        // the flag records that such a subnet exists.
        if (entry.find(':') != std::string::npos)
            TextualV6Subnets = true;
    }
    // An address entry matches a binary address exactly when it is that address's own
    // text; "2001:DB8::1" or "010.0.0.1" never equal a written address.
    for (const std::string& entry : Addresses) {
        if (HasSlash(entry))
            continue;
        const std::optional<TIpAddress> address = TIpAddress::Parse(entry);
        // Only an address written exactly as its own text gets a binary prefix, with full length
        // 32 or 128.
        if (!address || address->Text() != entry)
            continue;
        if (address->IsV4())
            AddV4(*address, 32);
        else
            AddV6(*address, 128);
    }
}

void TAddressFilter::AddV4(const TIpAddress& base, int length)
{
    // Length 0 is handled separately because shifting a 32-bit value by 32 is undefined; length 24
    // keeps the top 24 bits. The base is masked so that any host bits in an entry are dropped.
    const std::uint32_t mask = length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
    V4Prefixes.push_back({base.V4Value() & mask, mask});
}

void TAddressFilter::AddV6(const TIpAddress& base, int length)
{
    // Each 64-bit half gets its own mask. Length 72 gives a full high half and a low half of 8
    // bits. Length 40 gives a high half of 40 bits and an empty low half, since 40 - 64 is
    // negative.
    auto maskOf = [](int bits) -> std::uint64_t {
        if (bits <= 0)
            return 0;
        return bits >= 64 ? ~std::uint64_t{0} : ~std::uint64_t{0} << (64 - bits);
    };
    const std::uint64_t maskHigh = maskOf(length);
    const std::uint64_t maskLow = maskOf(length - 64);
    V6Prefixes.push_back({base.High() & maskHigh, base.Low() & maskLow, maskHigh, maskLow});
}

bool TAddressFilter::Matches(std::string_view address) const
{
    if (MatchesTextually(address, Subnets, Addresses))
        return true;
    // Without networks, the text match is the only test, so parsing is skipped.
    if (Networks.empty())
        return false;
    const std::optional<TIpAddress> parsed = TIpAddress::Parse(address);
    if (!parsed)
        return false;
    for (const TIpNetwork& network : Networks)
        if (network.Contains(*parsed))
            return true;
    return false;
}

bool TAddressFilter::MatchesV6Text(const TIpAddress& address) const
{
    // Only the subnets are checked, against the address's own text.
    return MatchesTextually(address.Text(), Subnets, {});
}
