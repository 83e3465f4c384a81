/*
 * Derives the carriage position from the time since the move began instead of adding up steps, so
 * the spacing of updates does not change the result. Start fixes origin, target and period, and
 * Update ends the move on arrival.
 */
#include "sim/Motor.h"

#include <algorithm>
#include <cmath>

namespace sim {

void Motor::Reset() {
    moving_ = false;
    neverHomeActive_ = false;
    pos_ = startPos_ = target_ = 0.0;
}

void Motor::Start(Direction dir, int64_t steps, double stepPeriodMs, double nowMs, bool neverHome) {
    // Settles a running move first, so the new one starts from the current position.
    Update(nowMs);
    dir_ = dir;
    startPos_ = pos_;
    startMs_ = nowMs;
    // The lower bound keeps Update from dividing by zero.
    periodMs_ = std::max(stepPeriodMs, 1e-6);
    neverHomeActive_ = false;
    if (dir == Direction::Forward) {
        target_ = steps < 0 ? frontStop_ : std::min<double>(pos_ + double(steps), frontStop_);
    } else if (steps >= 0) {
        target_ = std::max<double>(pos_ - double(steps), rearStop_);
    } else {
        // Until the home sensor triggers at 0; without it the carriage ends
        // at the rear stop and the move never completes.
        neverHomeActive_ = neverHome;
        target_ = neverHome ? double(rearStop_) : 0.0;
    }
    moving_ = true;
    Update(nowMs);
}

void Motor::Update(double nowMs) {
    if (!moving_)
        return;
    // Only whole steps count: 25 ms at 10 ms a step moves 2.
    const double travelled = std::floor(std::max(0.0, nowMs - startMs_) / periodMs_);
    if (target_ >= startPos_)
        pos_ = std::min(startPos_ + travelled, target_);
    else
        pos_ = std::max(startPos_ - travelled, target_);
    // Exact comparison works because min and max return target_ itself on arrival.
    if (pos_ == target_ && !neverHomeActive_)
        moving_ = false;
}

void Motor::Stop(double nowMs) {
    Update(nowMs);
    moving_ = false;
    neverHomeActive_ = false;
}

void Motor::Place(double pos) {
    moving_ = false;
    neverHomeActive_ = false;
    pos_ = std::clamp(pos, double(rearStop_), double(frontStop_));
}

} // namespace sim
