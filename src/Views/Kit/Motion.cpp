/*
 * Turns springs into easing curves: springPosition gives the motion, springSettlingSeconds its
 * length, and the easing function maps progress 0 to 1 onto that time. A spring's curve has to be
 * played over its own springDurationMs, or it moves at the wrong speed. The shared curves are
 * function statics, so the references handed out stay valid.
 */
#include "Views/Kit/Motion.h"

#include <QPointF>
#include <cmath>
#include <numbers>

namespace {

constexpr double settleTolerance = 0.001;

QEasingCurve bezier(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The segment must end at (1, 1) for the animation to reach its target; the start at (0, 0) is
    // implied.
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

} // namespace

double Motion::springPosition(Spring spring, double seconds)
{
    if (seconds <= 0)
        return 0;
    const double omega = 2 * std::numbers::pi / spring.response;
    const double zeta = spring.dampingFraction;
    const double decay = std::exp(-zeta * omega * seconds);
    // Damping of 1 needs the other formula: omegaD would be 0 here and is divided by.
    if (zeta < 1) {
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        return 1 - decay * (std::cos(omegaD * seconds) + zeta * omega / omegaD * std::sin(omegaD * seconds));
    }
    // Critically damped (the over-damped springs of the program do not occur).
    return 1 - decay * (1 + omega * seconds);
}

double Motion::springSettlingSeconds(Spring spring)
{
    const double omega = 2 * std::numbers::pi / spring.response;
    const double zeta = spring.dampingFraction;
    // Solves for the moment the decaying envelope falls to the tolerance. For progressSpring: ln(1
    // / (0.001 × 0.661)) / (0.75 × 20.94) ≈ 0.4661 s, which springDurationMs rounds up to 467.
    if (zeta < 1)
        return std::log(1 / (settleTolerance * std::sqrt(1 - zeta * zeta))) / (zeta * omega);
    // (1 + ωt)e^(−ωt) < tolerance: step forward from the under-damped bound.
    double t = std::log(1 / settleTolerance) / omega;
    while ((1 + omega * t) * std::exp(-omega * t) > settleTolerance)
        t += 0.001;
    return t;
}

int Motion::springDurationMs(Spring spring)
{
    return int(std::ceil(springSettlingSeconds(spring) * 1000));
}

const QEasingCurve &Motion::press()
{
    return easeOut();
}

const QEasingCurve &Motion::progress()
{
    return springCurve<progressSpring>();
}

const QEasingCurve &Motion::appear()
{
    return springCurve<appearSpring>();
}

QEasingCurve Motion::makeCurve(QEasingCurve::EasingFunction function)
{
    QEasingCurve curve;
    // Qt takes a plain function pointer here, which cannot carry a spring along; hence the spring
    // is a template argument of springEasing.
    curve.setCustomType(function);
    return curve;
}

const QEasingCurve &Motion::easeOut()
{
    static const QEasingCurve curve = bezier(0, 0, 0.58, 1);
    return curve;
}

const QEasingCurve &Motion::easeInOut()
{
    static const QEasingCurve curve = bezier(0.42, 0, 0.58, 1);
    return curve;
}
