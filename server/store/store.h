#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tonvert::service {

// Fees in cents: each upload and download costs its base plus its rate for every megabyte
// begun.
struct Prices {
    std::int64_t uploadBase = 5;
    std::int64_t uploadPerMb = 10;
    std::int64_t downloadBase = 2;
    std::int64_t downloadPerMb = 3;
};

std::int64_t feeFor(std::int64_t base, std::int64_t perMb, std::uint64_t bytes);

// One fee of the price list.
struct Fee {
    std::int64_t base = 0;
    std::int64_t perMb = 0;
    std::int64_t forBytes(std::uint64_t bytes) const { return feeFor(base, perMb, bytes); }
};

struct Account {
    std::int64_t id = 0;
    std::string userId;
    std::string passwordHash;
    bool confirmed = false;
    std::int64_t balance = 0; // cents
    // A reset's new password: mailed, and working beside the old one until it is first used;
    // "" when none waits.
    std::string pendingPasswordHash;
    std::int64_t pendingSince = 0;    // seconds since the epoch
    std::int64_t lastReset = 0;       // when a reset was last started; 0: never
    std::int64_t failedLogins = 0;    // wrong passwords in a row
    std::int64_t lastFailedLogin = 0; // seconds since the epoch
};

struct LedgerEntry {
    std::int64_t time = 0;   // seconds since the epoch
    std::int64_t amount = 0; // cents; negative: taken
    std::string reason;
};

struct MidiRecord {
    std::int64_t id = 0;
    std::int64_t account = 0;
    std::string name;
    std::string parameters;
    std::int64_t size = 0;
    std::string state;            // "waiting" or "rendering"
    std::int64_t playSeconds = 0; // the MIDI file's play time; 0 when it could not be read
    std::int64_t attempts = 0;    // failed publications of its audio file
    std::int64_t nextAttempt = 0; // seconds since the epoch: not taken for rendering before
};

struct AudioFile {
    std::int64_t id = 0;
    std::int64_t account = 0;
    std::string name;
    std::int64_t size = 0;
};

// What a payment on the add-funds page came to, kept for the page that shows it.
struct Receipt {
    std::string userId;
    std::int64_t amount = 0;  // cents
    std::int64_t balance = 0; // cents, right after the payment
};

// A waiting MIDI record taken for rendering.
struct RenderJob {
    std::int64_t record = 0;
    std::string userId;
    std::string name;       // the MIDI file's name
    std::string parameters; // "FMT,bitrate,Hz,V|C,channels"
    // The local file the worker fetched the MIDI file's bytes into (Store::fetchMidi); the
    // store itself never names a path.
    std::string midiPath;
    // Whose turn the job is: a store shared by several processes gives each taking a new
    // number, and only the holder of the current one may renew, publish or give it back.
    std::int64_t lease = 0;
    // Failed so far: audio files not stored, and renders cut short by the death of the
    // process rendering them (a job that kills its worker must not be tried for ever).
    std::int64_t attempts = 0;
};

// The bytes of a stored file, read piece by piece from wherever the store keeps them: a
// download never holds a whole file in memory.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Up to `size` bytes from `offset` into `buffer`; how many were read: 0 past the end or
    // when the body cannot be read.
    virtual std::size_t read(std::uint64_t offset, char* buffer, std::size_t size) = 0;
};

// A mail to go out.
struct MailMessage {
    std::string to;
    std::string subject;
    std::string body;
};

// A mail a store keeps until it went out, under its row number.
struct QueuedMail {
    std::int64_t id = 0;
    MailMessage message;
};

// Who asks for a change: an account, and the stored password hash that the request's password
// was checked against. The check is slow and runs before the change's transaction; the
// transaction makes sure the hash is still the stored one, so that a request checked against
// a password replaced meanwhile changes nothing.
struct Caller {
    std::int64_t account = 0;
    std::string passwordHash;
};

// How a change came out.
enum class Outcome {
    done,
    passwordChanged, // the caller's password hash is no longer the stored one
    notFound,        // no such record or file of the caller's
    locked,          // the record is being rendered
    negativeBalance,
    insufficientFunds,
    tooManyRecords,
    nameInUse,
    formSpent,       // the form token was taken before, expired or never issued
    tooSoon,         // the account's last password reset is too recent
    tooMuchPlayTime, // the account's queued records would play for longer than it may queue
};

struct NewAccount {
    std::string userId;
    std::string passwordHash;
    std::int64_t balance = 0; // cents, written into the ledger as the starting balance
};

// A password reset: a new password for the account, working beside the old one until used.
struct ResetRequest {
    std::int64_t account = 0;
    std::string passwordHash;         // of the new password
    std::int64_t minimumInterval = 0; // seconds since the account's last reset
};

// What a reset replaced, to put back when its mail cannot go out.
struct ResetUndo {
    std::int64_t account = 0;
    std::string passwordHash; // the reset's own pending hash
    std::string previousPendingHash;
    std::int64_t previousPendingSince = 0;
    std::int64_t previousReset = 0;
};

struct ResetResult {
    Outcome outcome = Outcome::done; // or notFound, tooSoon
    ResetUndo undo;
};

struct Booking {
    std::int64_t account = 0;
    std::int64_t amount = 0; // cents; negative: taken
    std::string reason;
};

struct FundsRequest {
    Caller caller;
    std::int64_t amount = 0; // cents
    std::string formToken;
};

struct FundsResult {
    Outcome outcome = Outcome::done;
    std::int64_t balance = 0; // cents, after the payment
    std::string receipt;      // the ID the payment's outcome is kept under
};

struct SubmitRequest {
    Caller caller;
    std::string name;
    std::string parameters;
    std::string_view body; // the MIDI file's bytes
    Fee fee;
    std::size_t maxRecords = 0; // records an account may have in the queue
    std::int64_t playSeconds = 0;
    // The play time of all the account's records in the queue, this one's included, may not
    // pass this: one account cannot fill the workers for hours.
    std::int64_t maxQueuedSeconds = std::numeric_limits<std::int64_t>::max();
};

struct SubmitResult {
    Outcome outcome = Outcome::done;
    std::int64_t record = 0;
};

struct DownloadRequest {
    Caller caller;
    std::string name;
    Fee fee;
};

// What a download's last byte sent books: the fee of the file's first whole delivery.
struct Delivery {
    std::int64_t account = 0;
    std::int64_t file = 0;
    std::int64_t fee = 0; // cents
    std::string name;     // as the request named the file
};

// A download allowed to go out, with its file opened while it was sure to be there: a delete
// right after cannot take it away. Nothing is booked yet.
struct DownloadResult {
    Outcome outcome = Outcome::done;
    std::shared_ptr<BodySource> body;
    std::uint64_t size = 0;
    bool deliveredBefore = false; // the file went out whole before: this download is free
    Delivery delivery;
};

struct AudioFile;

// The job's lease ran out and another worker took it over: the job is the other's to publish,
// mail or fail, and this worker's attempt changed nothing.
struct LeaseLost : std::runtime_error {
    explicit LeaseLost(std::int64_t record)
        : std::runtime_error("record " + std::to_string(record) + " is another worker's now") {}
};

// A rendered job's audio file, waiting in the scratch area.
struct Publication {
    std::int64_t record = 0;
    std::string extension; // of the audio file, three letters
    std::string renderedFile;
    std::int64_t lease = 0; // the job's, as taken
    // The owner's mail about the published file; a store that keeps mail (queuesMail) stores
    // it in the publication's own transaction.
    std::function<MailMessage(const AudioFile&)> mail;
};

// How a job whose audio file could not be stored (a full disk) is tried again: after the
// first delay, twice as long after each further failure, until so many have failed.
struct RetryPolicy {
    std::int64_t firstDelaySeconds = 60;
    std::int64_t attempts = 5;
};

struct PublishFailure {
    std::int64_t record = 0;
    RetryPolicy policy;
    Fee uploadFee;          // refunds a record that an older service stored without its fee
    std::int64_t lease = 0; // the job's, as taken
};

struct RetryResult {
    Outcome outcome = Outcome::done; // or notFound: the record is gone
    std::int64_t attempts = 0;       // failed so far, this one included
    bool gaveUp = false;             // the record and its body went, its fee was refunded
    std::int64_t nextAttempt = 0;    // when it waits again: seconds since the epoch
    std::int64_t refund = 0;         // cents booked back when given up
};

// The render queue as the operator watches it.
struct QueueState {
    std::int64_t waiting = 0;   // records waiting to be rendered, due or not
    std::int64_t rendering = 0; // records taken by a worker
    // Since the upload of the oldest waiting record, in seconds; 0 when none waits.
    std::int64_t oldestWaitSeconds = 0;
};

struct StoreOptions {
    // Seconds since the epoch; the system's clock when not set.
    std::function<std::int64_t()> clock;
    // How long a form token of the add-funds page may be used after it was issued.
    std::int64_t formTokenSeconds = 60 * 60;
    std::int64_t receiptSeconds = 24 * 60 * 60;
    // How long a job taken for rendering stays the taker's without a renewal, in a store that
    // several processes share: a worker that died leaves its job to others after so long.
    std::int64_t leaseSeconds = 60;
    // How long the body of a deleted file stays readable for downloads opened before.
    std::int64_t orphanBodySeconds = 60 * 60;
};

// Accounts, balances and their ledger, MIDI records, audio files, form tokens and receipts:
// every statement the service runs on them is one of these operations, and each operation is
// one short transaction of its own. Nothing slow runs inside one: passwords are hashed and
// checked before (see Caller), mail goes out after, and file bodies are written before and
// removed after; a body is stored whole before its row appears.
//
// Where the files' bytes lie is the store's own affair: callers hand bodies in as bytes or
// local files and get them back as local files (fetchMidi) or body sources (openDownload).
// The data folder is the process's own working folder (its scratch area and mail outbox).
class Store {
public:
    virtual ~Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& folder() const { return folder_; }
    // A new file name in the data folder's scratch area; the caller renames it into place.
    std::string scratchPath() const;
    // Seconds since the epoch, by the store's clock: the time its operations note.
    std::int64_t now() const { return options_.clock(); }
    std::int64_t leaseSeconds() const { return options_.leaseSeconds; }
    // Bytes free in the scratch area; the most there can be when that cannot be told.
    std::uint64_t scratchRoom() const;
    // Whether the store's database answers now.
    virtual bool answers() = 0;

    // Accounts and their money. User IDs compare without regard to case.
    virtual std::optional<Account> account(const std::string& userId) = 0;
    virtual std::optional<Account> accountById(std::int64_t id) = 0;
    // The new account's row number; nullopt when the user ID is taken.
    virtual std::optional<std::int64_t> addAccount(const NewAccount& account) = 0;
    // Confirms the caller's account; false when its password changed meanwhile.
    virtual bool confirmAccount(const Caller& caller) = 0;
    // A new password; the account stays confirmed or not. False for no such account.
    virtual bool setPassword(std::int64_t account, const std::string& passwordHash) = 0;
    // The caller's hash replaced by another of the same password (made at the current cost
    // after a login); false when the caller's hash is no longer the stored one.
    virtual bool rehashPassword(const Caller& caller, const std::string& passwordHash) = 0;
    // Takes back an account whose sign-up mail could not go out: the account and its ledger
    // go, if it is still unconfirmed with the caller's hash. False otherwise.
    virtual bool removeNewAccount(const Caller& caller) = 0;

    // Password resets. Starting one stores the new password's hash as the pending one (in
    // place of any earlier) and notes the time, unless the account's last reset is more
    // recent than the request's minimum interval (tooSoon: nothing changes).
    virtual ResetResult startReset(const ResetRequest& request) = 0;
    // Puts back what the reset replaced, if its hash is still the pending one.
    virtual bool undoReset(const ResetUndo& undo) = 0;
    // The pending password was used: its hash becomes the password's, and the old password
    // stops working. False when the hash is no longer the pending one.
    virtual bool usePendingPassword(std::int64_t account, const std::string& pendingHash) = 0;

    // Wrong passwords in a row: counts one more and gives the count. A count whose last
    // failure is more than `forgetAfter` seconds old starts again.
    virtual std::int64_t noteFailedLogin(std::int64_t account, std::int64_t forgetAfter) = 0;
    virtual void clearFailedLogins(std::int64_t account) = 0;

    // Sign-ups per address: counts one from the address, unless it had `limit` within the
    // last `windowSeconds` (false, nothing counted).
    virtual bool countSignup(const std::string& address, std::int64_t windowSeconds,
                             std::int64_t limit) = 0;
    // Adds the amount to the balance and writes it down in the ledger; the new balance, or
    // nullopt for no such account.
    virtual std::optional<std::int64_t> book(const Booking& booking) = 0;
    // Every booking of the account, oldest first: the balance is their sum.
    virtual std::vector<LedgerEntry> ledger(std::int64_t account) = 0;

    // The add-funds page. Each form carries a token from issueFormToken; a payment takes it,
    // so one form books once.
    virtual std::string issueFormToken() = 0;
    // Takes the form token, books the amount and keeps a receipt of it, all or nothing.
    virtual FundsResult addFunds(const FundsRequest& request) = 0;
    // nullopt for an ID unknown or expired.
    virtual std::optional<Receipt> receipt(const std::string& id) = 0;

    // MIDI records in the queue, oldest first.
    virtual std::vector<MidiRecord> midiRecords(std::int64_t account) = 0;
    // Checks the balance, the number of records, their play time and whether the name is in
    // use (in any case), then stores the body, adds the record and books the fee (kept with
    // the record for a refund), all or nothing.
    virtual SubmitResult submitMidi(const SubmitRequest& request) = 0;
    // Deletes a record of the caller's that still waits (locked: it is being rendered).
    virtual Outcome deleteWaitingMidi(const Caller& caller, std::int64_t record) = 0;

    // The render queue: accounts take turns. Of the records that wait and are due, the oldest
    // of the account served least recently, now locked as being rendered. A job whose
    // process died while rendering it (the service restarted, or its lease ran out) counts a
    // failed attempt as it is taken again.
    virtual std::optional<RenderJob> takeNextJob() = 0;
    // Writes the record's MIDI file into a local file, whole; false for no such record.
    virtual bool fetchMidi(std::int64_t record, const std::string& localPath) = 0;
    // Keeps a job being rendered the lease holder's for another leaseSeconds; false when the
    // lease ran out or was taken over: the job is no longer this worker's to publish.
    virtual bool renewLease(std::int64_t record, std::int64_t lease) = 0;
    // Ends a job: the record goes, and its audio file appears in the owner's list under the
    // MIDI file's name with the extension (numbered when taken). The rendered file is moved
    // into the store or removed. Throws LeaseLost when the lease is no longer held (the
    // record gone included), and another error, the job left as it was, when the rendered
    // file cannot be read or stored.
    virtual AudioFile publishAudio(const Publication& publication) = 0;
    // A job ended without audio. The job waits again, body and all, due after the policy's
    // delay; once its failures reach the policy's number (at once for a policy of none), the
    // record and its body go instead and its upload fee is booked back.
    virtual RetryResult publishFailed(const PublishFailure& failure) = 0;
    // A job given up before it finished (the service is stopping) waits again, in its place.
    virtual void returnJob(std::int64_t record, std::int64_t lease) = 0;
    // Jobs that were being rendered when the service stopped wait again; a store shared by
    // several processes leaves that to the jobs' leases running out.
    virtual void requeueUnfinished() = 0;
    // How long the queue is, counted by one cheap read.
    virtual QueueState queueState() = 0;

    // Whether publications keep their mail in the store (Publication::mail), to go out by
    // takeQueuedMail and mailSent; otherwise the publisher sends it after.
    virtual bool queuesMail() const { return false; }
    // Up to `limit` kept mails, each claimed for a while so that no other process sends it
    // meanwhile; a mail claimed but not marked sent goes out again later.
    virtual std::vector<QueuedMail> takeQueuedMail(std::size_t /*limit*/) { return {}; }
    virtual void mailSent(std::int64_t /*id*/) {}

    // Audio files, oldest first. Names compare without regard to case.
    virtual std::vector<AudioFile> audioFiles(std::int64_t account) = 0;
    virtual Outcome deleteAudio(const Caller& caller, const std::string& name) = 0;
    // Opens the file for a download. A file not delivered whole before needs a balance that
    // is not negative and covers its fee; the fee is booked only once every byte went out
    // (recordDelivery), so that a transfer cut short costs nothing.
    virtual DownloadResult openDownload(const DownloadRequest& request) = 0;
    // Every byte of the file went out: its first delivery books the fee, in one transaction
    // with noting the delivery, so that downloads side by side book it once; later ones are
    // free. A file deleted while it was sent still counts as delivered. The cents booked.
    virtual std::int64_t recordDelivery(const Delivery& delivery) = 0;
    // Retention: removes the audio files published before this time (seconds since the
    // epoch), their bodies and the rows that name them; nobody is mailed. How many went.
    virtual std::int64_t expireAudio(std::int64_t publishedBefore) = 0;

protected:
    Store(const std::string& dataFolder, StoreOptions options);

    const StoreOptions& options() const { return options_; }
    // Removes a file if it is there.
    static void removeFile(const std::string& path);

private:
    std::string folder_;
    StoreOptions options_;
};

// The store a service or worker is told to use: a PostgreSQL connection URL
// ("postgresql://..." or "postgres://...") or, when empty, the SQLite database in the data
// folder. Any other location throws std::invalid_argument: a mistyped URL must not quietly
// give a process a database of its own. The data folder is the process's working folder
// either way.
std::unique_ptr<Store> openStore(const std::string& location, const std::string& dataFolder,
                                 StoreOptions options = {});

// Whether a store location names a PostgreSQL database.
bool isPostgresUrl(const std::string& location);

// Whether a PostgreSQL URL carries its password ("postgresql://user:PASSWORD@host/..."), for
// every local user to read off the process list.
bool urlHasPassword(const std::string& url);
// Reads the database's password from the first line of a file that only its owner may read,
// into PGPASSWORD, where the database library looks for it; throws std::runtime_error saying
// what is wrong with the file.
void useDatabasePasswordFile(const std::string& path);
// Before a process opens its store: reads the password file when one is named, and warns in
// the log when the URL itself holds the password.
void openingStore(const std::string& location, const std::string& passwordFile);

} // namespace tonvert::service
