// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/network/localnetwork.h"

#include <QHostAddress>

#include <algorithm>
#include <iterator>

namespace platform {
namespace {

constexpr const char *kLocalIpv4[] = {
    "0.0.0.0/8", // this host
    "10.0.0.0/8", // private
    "100.64.0.0/10", // carriers' shared space (carrier-grade NAT)
    "127.0.0.0/8", // loopback
    "169.254.0.0/16", // link-local
    "172.16.0.0/12", // private
    "192.168.0.0/16", // private
    "198.18.0.0/15", // benchmarking
};

constexpr const char *kLocalIpv6[] = {
    "::/128", // unspecified: this host
    "::1/128", // loopback
    "fc00::/7", // unique local
    "fe80::/10", // link-local
    "fec0::/10", // former site-local
};

template <std::size_t N>
bool InAny(const QHostAddress &address, const char *const (&subnets)[N])
{
    return std::any_of(std::begin(subnets), std::end(subnets), [&address](const char *subnet) {
        return address.isInSubnet(QHostAddress::parseSubnet(QLatin1String(subnet)));
    });
}

} // namespace

bool IsLocalNetworkAddress(const QHostAddress &address)
{
    // toIPv4Address() takes an IPv4-mapped IPv6 address (::ffff:a.b.c.d) for its IPv4 one.
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4)
        return InAny(QHostAddress(ipv4), kLocalIpv4);
    return address.protocol() == QAbstractSocket::IPv6Protocol && InAny(address, kLocalIpv6);
}

bool IsLocalHostName(const QString &host)
{
    QString name = host.toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"));
}

} // namespace platform
