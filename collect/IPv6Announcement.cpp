/*
 * Books one announced IPv6 address. If another MAC announces an address someone already holds, it
 * is first taken from that holder. It then goes to the user owning the announcing MAC, or to a new
 * user row when it is local and under the row cap. Failing both, it is remembered with its MAC.
 */
#include "IPv6Announcement.h"

#include "TDaten.h"
#include "TIpAddress.h"

void AccountIPv6Announcement(TDaten& daten, const TIpAddress& address, std::string_view announced,
                             const std::string& mac, const std::string& device, const TLocalTime& now,
                             const std::function<void()>& beforeReplace)
{
    if (address.IsV4() || address.IsSpecialV6())
        return;
    const int holder = daten.IPv6User(address);
    if (holder >= 0) {
        if (daten.UserMAC[holder] == mac) {
            daten.LearnIPv6(holder, address, now);
            daten.AnnounceUser(static_cast<std::size_t>(holder), device, now);
            return;
        }
        // A different MAC now claims the address. A holder that is IPv6-only with this as its
        // first address departs whole, after beforeReplace runs. Otherwise only this address
        // leaves it.
        if (daten.UserIPv6.IsIPv6Only(static_cast<std::size_t>(holder))
            && daten.UserIPv6[static_cast<std::size_t>(holder)].front().Address == address) {
            if (beforeReplace)
                beforeReplace();
            daten.DepartUser(holder);
        } else {
            daten.ForgetIPv6(address);
        }
    }

    const int owner = daten.UserOfMac(mac);
    if (owner >= 0) {
        // The device is announced only when learning succeeded.
        if (daten.LearnIPv6(owner, address, now))
            daten.AnnounceUser(static_cast<std::size_t>(owner), device, now);
        return;
    }
    // A local entry as typed (the textual rule) or by network; rows of their own are
    // bounded, so a flood of announcements cannot grow the user table without end.
    const bool local = daten.IsLocalAddress(address) || daten.IsLocalAddress(announced);
    // Own rows are all rows minus learned ones. At MaxOwnRows a local address is refused, yet
    // still remembered below.
    if (local && daten.UserIPv6.Count() - daten.UserIPv6.LearnedCount() >= TIPv6Aliases::MaxOwnRows)
        ++daten.IPv6RowsRefused;
    else if (local) {
        const std::string key = address.Text();
        if (daten.UserIP.IndexOf(key) < 0) {
            if (daten.AddUser(key, mac, device, now)) {
                // The new user is taken to be the last row, UserCount() - 1.
                daten.JoinDevice(static_cast<int>(daten.UserCount()) - 1, now);
                return;
            }
        }
    }
    // Reached for non-local or refused addresses, and for a local key that already exists or could
    // not be added.
    daten.RememberIPv6(address, mac, now);
}
