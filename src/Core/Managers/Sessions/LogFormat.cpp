/*
 * Formats doubles and ids for log lines. Numbers branch on magnitude into plain or exponent form,
 * both built on std::to_chars without a precision, which writes the fewest digits that read back
 * as the same value.
 */
#include "Core/Managers/Sessions/LogFormat.h"

#include "Core/Models/JsonCoding.h"

#include <charconv>
#include <cmath>
#include <string>

namespace LogFormat {

QString number(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    char buffer[64];
    const double magnitude = std::fabs(value);
    // Plain decimals between 1e-4 and 2^53; exponent form outside, with at least two
    // exponent digits (1e-05, 1e+16).
    if (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0)) {
        // A whole number comes out without a point, so 25 is written as "25" and gets ".0" added
        // below.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        std::string text(buffer, result.ptr);
        if (text.find('.') == std::string::npos)
            text += ".0";
        return QString::fromStdString(text);
    }
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    const auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    // The exponent is taken apart and rebuilt: "1e-05" splits into "1" and "-05", the sign is set
    // aside, and the digits are trimmed or padded to at least two.
    const char sign = exponent[0] == '-' ? '-' : '+';
    if (exponent[0] == '-' || exponent[0] == '+')
        exponent.erase(0, 1);
    while (exponent.size() > 2 && exponent[0] == '0')
        exponent.erase(0, 1);
    if (exponent.size() < 2)
        exponent = "0" + exponent;
    return QString::fromStdString(mantissa + "e" + sign + exponent);
}

QString id(const QUuid &uuid)
{
    return Json::encodeUuid(uuid);
}

} // namespace LogFormat
