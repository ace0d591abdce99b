/*
 * Models the ATA security feature set of a simulated drive and runs its commands against the drive
 * image. SimDrive::SecurityCommand reads the parameter sector and hands it to SecurityState, whose
 * methods check the flags, compare the password and change state_, with false standing for an
 * abort. The public methods lock mutex_ themselves, and it isn't recursive, so they must not call
 * one another while holding it. BeginCommand has to run ahead of each command, because ERASE UNIT
 * depends on which command came before it.
 */
#include "platform/sim/sim_security.h"

#include <algorithm>
#include <cstring>

#include "platform/ioctl_blocks.h"
#include "platform/sim/sim_drive.h"

namespace platform::sim {

namespace {

// Layout of the security commands' data sector (little-endian words).
constexpr int kControlWord = 0;
// Both offsets count bytes, not words: the password fills bytes 2 to 33 and the revision word
// starts at 34.
constexpr int kPasswordOffset = 2;
constexpr int kRevisionOffset = 34;
constexpr std::uint16_t kIdentifierMaster = 0x0001;
constexpr std::uint16_t kEraseEnhanced = 0x0002;
constexpr std::uint16_t kLevelMaximum = 0x0100;

// Low byte first: the bytes 0x01, 0x01 at offset 0 give 0x0101, which holds both kIdentifierMaster
// and kLevelMaximum.
std::uint16_t WordAt(const SecuritySector& sector, int offset) {
    return static_cast<std::uint16_t>(sector[offset] | sector[offset + 1] << 8);
}

}  // namespace

SecurityState::SecurityState(const SecurityConfig& config) {
    Reset(config);
}

SecurityState::Password SecurityState::PasswordOf(const std::string& text) {
    Password password{};
    // The zeroed array and the cap on the length give a fixed form: a longer text loses its tail,
    // a shorter one keeps zeros behind it.
    std::memcpy(password.data(), text.data(), std::min(text.size(), password.size()));
    return password;
}

SecurityState::Password SecurityState::PasswordOf(const SecuritySector& sector) {
    Password password{};
    std::memcpy(password.data(), sector.data() + kPasswordOffset, password.size());
    return password;
}

// Only zeros at the end go, so PasswordOf turns the text back into the same 32 bytes and Matches
// can compare exactly.
std::string SecurityState::TextOf(const Password& password) {
    std::string text(password.begin(), password.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

bool SecurityState::UsesMaster(const SecuritySector& sector) {
    return (WordAt(sector, kControlWord) & kIdentifierMaster) != 0;
}

SecurityConfig SecurityState::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

bool SecurityState::Locked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.locked;
}

void SecurityState::Reset(const SecurityConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = config;
    attemptsLeft_ = config.countExpired ? 0 : kPasswordAttempts;
    lastWasPrepare_ = false;
    eraseArmed_ = false;
}

void SecurityState::BeginCommand(std::uint8_t command) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each flag lasts for one command. F3 then F4: ErasePrepare sets lastWasPrepare_ after this
    // call has cleared it, and the next call turns it into eraseArmed_. With a command other than
    // F3 in between, the flag is gone before F4 arrives.
    eraseArmed_ = lastWasPrepare_ && command == kSecurityEraseUnit;
    lastWasPrepare_ = false;
}

bool SecurityState::Matches(const SecuritySector& sector) {
    const bool master = UsesMaster(sector);
    // Without security enabled there is no user password to compare with.
    if (!master && !state_.enabled) return false;
    const Password& expected = PasswordOf(master ? state_.masterPassword : state_.userPassword);
    if (PasswordOf(sector) == expected) return true;
    // Testing for > 0 first stops the counter at zero. From 5, the fifth mismatch sets
    // countExpired. User and master passwords share the counter, and a match doesn't refill it.
    if (attemptsLeft_ > 0 && --attemptsLeft_ == 0) state_.countExpired = true;
    return false;
}

bool SecurityState::SetPassword(const SecuritySector& sector) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.supported || state_.frozen || state_.locked) return false;
    const std::string password = TextOf(PasswordOf(sector));
    if (UsesMaster(sector)) {
        // The master password leaves the level and the enabled state as they are.
        state_.masterPassword = password;
        const std::uint16_t revision = WordAt(sector, kRevisionOffset);
        if (revision != 0x0000 && revision != 0xFFFF) state_.masterRevision = revision;
        return true;
    }
    // Security is enabled at once, but the drive stays open until PowerCycle copies enabled into
    // locked.
    state_.userPassword = password;
    state_.enabled = true;
    state_.levelMaximum = (WordAt(sector, kControlWord) & kLevelMaximum) != 0;
    return true;
}

bool SecurityState::Unlock(const SecuritySector& sector) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once the attempts are used up even the right password is refused here. The checks ahead of
    // Matches cost no attempt.
    if (!state_.supported || state_.frozen || state_.countExpired) return false;
    // At the maximum level only the user password unlocks; the master one can only erase.
    if (UsesMaster(sector) && state_.levelMaximum) return false;
    if (!Matches(sector)) return false;
    state_.locked = false;
    return true;
}

bool SecurityState::ErasePrepare() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.supported || state_.frozen) return false;
    lastWasPrepare_ = true;
    return true;
}

bool SecurityState::AcceptErase(const SecuritySector& sector) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool prepared = eraseArmed_;
    // Disarmed before the checks, so a refused erase needs a new ERASE PREPARE as well.
    eraseArmed_ = false;
    // The locked flag isn't tested: a locked drive can be erased, even with the master password at
    // the maximum level, which Unlock turns down.
    if (!state_.supported || state_.frozen || state_.countExpired || !prepared) return false;
    const bool enhanced = (WordAt(sector, kControlWord) & kEraseEnhanced) != 0;
    if (enhanced && !state_.enhancedErase) return false;
    return Matches(sector);
}

void SecurityState::CompleteErase() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.enabled = false;
    state_.locked = false;
    state_.userPassword.clear();
}

bool SecurityState::FreezeLock() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.supported || state_.locked) return false;
    state_.frozen = true;
    return true;
}

bool SecurityState::DisablePassword(const SecuritySector& sector) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.supported || state_.frozen || state_.locked) return false;
    if (UsesMaster(sector) && state_.levelMaximum) return false;
    if (!Matches(sector)) return false;
    state_.enabled = false;
    state_.userPassword.clear();
    return true;
}

void SecurityState::PowerCycle() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.frozen = false;
    state_.countExpired = false;
    state_.locked = state_.enabled;
    attemptsLeft_ = kPasswordAttempts;
    lastWasPrepare_ = false;
    eraseArmed_ = false;
}

// ---------------------------------------------------------------------------------------------
// The security commands (F1h-F6h) of the simulated drive

bool SimDrive::SecurityCommand(const Registers& regs, Transfer& transfer, AtaResult& result) {
    SecuritySector sector{};
    if (transfer.length > 0) sector = ReceiveBlock(transfer);
    bool completed = false;
    switch (regs.command) {
        case kSecuritySetPassword:
            completed = security_.SetPassword(sector);
            break;
        case kSecurityUnlock:
            completed = security_.Unlock(sector);
            break;
        case kSecurityErasePrepare:
            completed = security_.ErasePrepare();
            break;
        case kSecurityEraseUnit:
            // The order matters: the password is checked before the image is zeroed, and
            // CompleteErase lifts the lock only after that. A break on the way leaves completed
            // false and the password in force.
            if (!security_.AcceptErase(sector)) break;
            // An accepted erase that fails leaves the password set, as a real drive would.
            if (transfer.faults->Take(FaultType::EraseFails, transfer.facts)) break;
            if (!image_.Zero()) break;
            security_.CompleteErase();
            transfer.extraSeconds += security_.Snapshot().eraseSeconds;
            completed = true;
            break;
        case kSecurityFreezeLock:
            completed = security_.FreezeLock();
            break;
        case kSecurityDisablePassword:
            completed = security_.DisablePassword(sector);
            break;
        default:
            break;
    }
    // Refuse runs only when completed is false, and its return value is then passed on.
    return completed || Refuse(regs, result);
}

void SimDrive::PowerCycle() {
    security_.PowerCycle();
}

}  // namespace platform::sim
