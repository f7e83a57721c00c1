/*
 * Binds the JSON keys of the points wallet and its ledger to struct members: balances with their
 * buckets, prices, and pages of ledger entries. Each table states which keys a record cannot do
 * without, and the codec definitions at the end pair it with its type. A new key needs both a
 * struct member and a row here.
 */
#include "ai_wallet_records.h"

namespace kelvane::aijson {

namespace {

const auto bucketFields = std::tuple{
    required("kind", &AIBucket::kind),
    required("points", &AIBucket::points),
    optional("expires_at", &AIBucket::expiresAt),
};

const auto expiringFields = std::tuple{
    required("points", &AIExpiring::points),
    required("expires_at", &AIExpiring::expiresAt),
};

// Only the available points are required, so a balance that gives nothing else is still accepted.
const auto balanceFields = std::tuple{
    required("available", &AIBalance::available),
    defaulted("frozen", &AIBalance::frozen),
    defaulted("buckets", &AIBalance::buckets),
    optional("expiring_soon", &AIBalance::expiringSoon),
};

// The three tiers and the reference surcharge are required together, while vectorize may be
// absent.
const auto pricesFields = std::tuple{
    required("fast", &AIPrices::fast),
    required("standard", &AIPrices::standard),
    required("hd", &AIPrices::hd),
    required("extra_ref_points", &AIPrices::extraRefPoints),
    optional("vectorize", &AIPrices::vectorize),
};

const auto walletFields = std::tuple{
    required("balance", &AIWallet::balance),
    optional("prices", &AIWallet::prices),
};

// Identity, kind, points, resulting balance and time are required; the other keys depend on the
// entry and may be missing.
const auto ledgerEntryFields = std::tuple{
    required("id", &AILedgerEntry::id),
    required("kind", &AILedgerEntry::kind),
    required("points", &AILedgerEntry::points),
    optional("state", &AILedgerEntry::state),
    optional("tier", &AILedgerEntry::tier),
    optional("reason", &AILedgerEntry::reason),
    optional("turn_id", &AILedgerEntry::turnId),
    optional("session_id", &AILedgerEntry::sessionId),
    optional("session_title", &AILedgerEntry::sessionTitle),
    optional("expires_at", &AILedgerEntry::expiresAt),
    optional("bucket", &AILedgerEntry::bucket),
    optional("note", &AILedgerEntry::note),
    required("available_after", &AILedgerEntry::availableAfter),
    required("at", &AILedgerEntry::at),
    optional("feature", &AILedgerEntry::feature),
};

const auto ledgerPageFields = std::tuple{
    required("entries", &AILedgerPage::entries),
    optional("next_cursor", &AILedgerPage::nextCursor),
};

}  // namespace

// Each table must be paired with the type whose members it points to.
KELVANE_AI_RECORD_CODEC_BODY(AIBucket, bucketFields)
KELVANE_AI_RECORD_CODEC_BODY(AIExpiring, expiringFields)
KELVANE_AI_RECORD_CODEC_BODY(AIBalance, balanceFields)
KELVANE_AI_RECORD_CODEC_BODY(AIPrices, pricesFields)
KELVANE_AI_RECORD_CODEC_BODY(AIWallet, walletFields)
KELVANE_AI_RECORD_CODEC_BODY(AILedgerEntry, ledgerEntryFields)
KELVANE_AI_RECORD_CODEC_BODY(AILedgerPage, ledgerPageFields)

}  // namespace kelvane::aijson
