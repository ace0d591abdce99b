// The simulated drive's security feature set as a state machine: supported, enabled, locked,
// frozen and count-expired states, the user and master passwords, the level and the password
// attempt counter, with the transitions of the ATA-8 rules. The commands themselves are
// SimDrive::SecurityCommand; this class decides what each one may do.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/sim/machine_config.h"

namespace platform::sim {

inline constexpr std::uint8_t kSecuritySetPassword = 0xF1;
inline constexpr std::uint8_t kSecurityUnlock = 0xF2;
inline constexpr std::uint8_t kSecurityErasePrepare = 0xF3;
inline constexpr std::uint8_t kSecurityEraseUnit = 0xF4;
inline constexpr std::uint8_t kSecurityFreezeLock = 0xF5;
inline constexpr std::uint8_t kSecurityDisablePassword = 0xF6;

// Wrong passwords a drive takes before it refuses UNLOCK and ERASE UNIT until a power cycle.
inline constexpr int kPasswordAttempts = 5;

using SecuritySector = std::array<std::uint8_t, 512>;

class SecurityState {
  public:
    explicit SecurityState(const SecurityConfig& config);

    SecurityConfig Snapshot() const;
    void Reset(const SecurityConfig& config);
    // Media access is refused while locked.
    bool Locked() const;

    // Called for every command the drive receives, before it runs: an ERASE UNIT is accepted
    // only right after an ERASE PREPARE.
    void BeginCommand(std::uint8_t command);

    // Each returns whether the command completes; false means the drive aborts it.
    bool SetPassword(const SecuritySector& sector);
    bool Unlock(const SecuritySector& sector);
    bool ErasePrepare();
    // Checks an ERASE UNIT (prepare, mode, password); the erase itself follows with
    // CompleteErase once the media is clean.
    bool AcceptErase(const SecuritySector& sector);
    void CompleteErase();
    bool FreezeLock();
    bool DisablePassword(const SecuritySector& sector);

    void PowerCycle();

  private:
    // Passwords are 32 bytes; a shorter text is padded with zeros.
    using Password = std::array<std::uint8_t, 32>;
    static Password PasswordOf(const std::string& text);
    static Password PasswordOf(const SecuritySector& sector);
    static std::string TextOf(const Password& password);
    static bool UsesMaster(const SecuritySector& sector);

    // Compares the sector's password with the one its identifier names; a mismatch counts
    // towards the expired state. Called with the lock held.
    bool Matches(const SecuritySector& sector);

    mutable std::mutex mutex_;
    SecurityConfig state_;  // flags, passwords and erase times as they are now
    int attemptsLeft_ = kPasswordAttempts;
    bool lastWasPrepare_ = false;  // the command before the current one was ERASE PREPARE
    bool eraseArmed_ = false;      // the current command follows an ERASE PREPARE
};

}  // namespace platform::sim
