#pragma once

#include <QEasingCurve>

// The shared animation curves. A spring (response, damping fraction, blend 0) is played as an
// easing curve over its settling time: the closed-form position of a unit mass released one
// unit from rest with stiffness (2π/response)² and the given damping fraction, ending at 1.
struct Motion {
    struct Spring {
        double response;
        double dampingFraction;
    };

    // Ease-out, 0.15 s.
    static const QEasingCurve &press();
    static constexpr int pressDurationMs = 150;
    // Spring, response 0.3 s, damping fraction 0.75.
    static const QEasingCurve &progress();
    static constexpr Spring progressSpring{0.3, 0.75};
    // Spring, response 0.5 s, damping fraction 0.8.
    static const QEasingCurve &appear();
    static constexpr Spring appearSpring{0.5, 0.8};

    // The platform's ease-out and ease-in-out curves.
    static const QEasingCurve &easeOut();
    static const QEasingCurve &easeInOut();

    // Where the spring stands `seconds` after release (0 at release, 1 at rest).
    static double springPosition(Spring spring, double seconds);
    // The time after which the spring stays within 0.1 % of its rest.
    static double springSettlingSeconds(Spring spring);
    static int springDurationMs(Spring spring);

    // The easing curve of a fixed spring, made once.
    template<const Spring &spring>
    static const QEasingCurve &springCurve()
    {
        static const QEasingCurve curve = makeCurve(&springEasing<spring>);
        return curve;
    }

private:
    template<const Spring &spring>
    static qreal springEasing(qreal progress)
    {
        return progress >= 1 ? 1 : springPosition(spring, progress * springSettlingSeconds(spring));
    }
    static QEasingCurve makeCurve(QEasingCurve::EasingFunction function);
};
