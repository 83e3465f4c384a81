// The stepper motor and carriage: position in motor steps from the home
// sensor (0 = home, positive = toward the far end), moves toward either
// end, counted moves, and the mechanical stops at both ends. Time is the
// simulator's millisecond clock; a move advances one step per step period.
// A home move ends when the home sensor triggers at position 0; with the
// "never home" fault the sensor stays dark and the carriage stalls at the
// rear stop with the move still running.
#pragma once

#include <cstdint>

namespace sim {

class Motor {
public:
    enum class Direction { Forward, Home };

    Motor(int32_t rearStop, int32_t frontStop) : rearStop_(rearStop), frontStop_(frontStop) {}

    void Reset();
    // Starts a move; `steps` < 0 = until stopped (forward: until the front
    // stop; home: until the home sensor).
    void Start(Direction dir, int64_t steps, double stepPeriodMs, double nowMs, bool neverHome);
    void Stop(double nowMs);
    // Brings the move up to `nowMs` (ends it when it arrived).
    void Update(double nowMs);
    bool Moving() const { return moving_; }
    Direction Dir() const { return dir_; }
    double Position() const { return pos_; }
    // Used by the scan engine, which moves the carriage itself.
    void Place(double pos);
    bool AtHome() const { return pos_ <= 0.0 && !neverHome_; }
    void SetNeverHome(bool on) { neverHome_ = on; }
    bool NeverHome() const { return neverHome_; }
    int32_t RearStop() const { return rearStop_; }
    int32_t FrontStop() const { return frontStop_; }

private:
    int32_t rearStop_, frontStop_;
    bool moving_ = false;
    bool neverHome_ = false;
    bool neverHomeActive_ = false;
    Direction dir_ = Direction::Forward;
    double pos_ = 0.0;
    double startPos_ = 0.0;
    double target_ = 0.0;
    double startMs_ = 0.0;
    double periodMs_ = 1.0;
};

} // namespace sim
