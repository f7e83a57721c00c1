// The wallet panel that the points chip opens: the balance header (available points, the share
// bar and the three group cards, the frozen and expiring lines), the prices, the ledger (the five
// most recent entries, or every loaded entry in a list at most 260 high whose rows are painted
// only as they show and whose last row asks for the next page when it comes into view) and the
// service-information link. 340 wide. Each showing refreshes the wallet and then reloads the first
// five entries. Everything is read from the page's view model and its wallet store and redrawn on
// every change they tell; entry titles and notes are drawn as plain text. GUI thread only.
#pragma once

#include <QAbstractListModel>
#include <QFrame>
#include <QPointer>
#include <QStyledItemDelegate>

#include <array>
#include <vector>

#include "ai_image_view_model.h"
#include "ai_wallet_rules.h"

class QLabel;
class QListView;

namespace kelvane {

class AILinkButton;

// The ledger rows the panel lists, and the loading row after them while more pages may follow.
class AILedgerListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  static constexpr int kEntryRole = Qt::UserRole + 1;
  static constexpr int kLoadingRole = Qt::UserRole + 2;

  using QAbstractListModel::QAbstractListModel;
  void setRows(std::vector<AILedgerEntry> entries, bool loadingRow);
  const std::vector<AILedgerEntry>& entries() const { return entries_; }
  bool hasLoadingRow() const { return loadingRow_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  // DisplayRole and AccessibleTextRole: the row's title, detail and points as one text.
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<AILedgerEntry> entries_;
  bool loadingRow_ = false;
};

// Paints a ledger row: the tone's badge with the kind's symbol, title (with the frozen badge),
// detail and points; a dashed line on the top edge of every row but the first.
class AILedgerRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 42;
  static constexpr int kLoadingHeight = 32;
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class AIWalletPanel : public QFrame {
  Q_OBJECT
 public:
  static constexpr int kWidth = 340;
  static constexpr int kRecentCount = 5;
  static constexpr int kPageSize = 20;
  static constexpr int kListCap = 260;

  explicit AIWalletPanel(AIImageViewModel& model, QWidget* parent = nullptr);

  bool showAll() const { return showAll_; }
  // The "all" link: every loaded entry in the scrolling list, and the next page of 20.
  void showAllLedger();
  // The next page of 20.
  void loadMoreLedger();

  // The pieces, for tests.
  QLabel* amountLabel() const { return amount_; }
  QLabel* frozenLine() const { return frozenLine_; }
  QLabel* expiringLine() const { return expiringLine_; }
  QWidget* shareBar() const { return bar_; }
  std::array<QWidget*, 3> groupCards() const { return cards_; }
  // The points and status line of a group card.
  QString cardPoints(int group) const;
  QString cardStatus(int group) const;
  // The value and label of each shown price cell.
  std::vector<std::pair<QString, QString>> priceCellTexts() const;
  AILinkButton* allLink() const { return allLink_; }
  AILinkButton* serviceLink() const { return serviceLink_; }
  QLabel* ledgerMessage() const { return ledgerMessage_; }
  QListView* ledgerList() const { return list_; }
  AILedgerListModel* ledgerModel() const { return listModel_; }
  // The bucket summary the header shows.
  AIBucketSummary summary() const { return summary_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void sync();
  void syncHeader();
  void syncPrices();
  void syncLedger();
  // Asks for the next page when the loading row is in view.
  void checkLoadingRow();

  QPointer<AIImageViewModel> model_;
  bool showAll_ = false;
  AIBucketSummary summary_;

  QWidget* header_ = nullptr;
  QLabel* availableTitle_ = nullptr;
  QLabel* amount_ = nullptr;
  QLabel* unit_ = nullptr;
  QWidget* bar_ = nullptr;
  std::array<QWidget*, 3> cards_{};
  std::array<QLabel*, 3> cardLabels_{};
  std::array<QLabel*, 3> cardPoints_{};
  std::array<QLabel*, 3> cardStatus_{};
  QLabel* frozenLine_ = nullptr;
  QLabel* expiringLine_ = nullptr;

  QWidget* prices_ = nullptr;
  QLabel* pricesTitle_ = nullptr;
  QLabel* pricesNote_ = nullptr;
  QWidget* cellsRow_ = nullptr;
  std::vector<std::pair<QLabel*, QLabel*>> cells_;

  QWidget* ledger_ = nullptr;
  QLabel* ledgerTitle_ = nullptr;
  AILinkButton* allLink_ = nullptr;
  QLabel* ledgerMessage_ = nullptr;
  QListView* list_ = nullptr;
  AILedgerListModel* listModel_ = nullptr;

  QWidget* footer_ = nullptr;
  AILinkButton* serviceLink_ = nullptr;
};

}  // namespace kelvane
