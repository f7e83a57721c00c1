// Stand-ins for the views that the page and its window layer show but that are built elsewhere
// and not in this tree yet: the conversation list, the chat column, the gate overlay, the
// lightbox and the sheets. Each has the constructor of the view it stands in for, so that the real
// one replaces it without a change to the page or the layer; each names itself and shows what it
// was given as plain text. A sheet closes with its close button (and the vectorisation
// confirmation with Escape); the login and phone gates have the button that opens sign-in or the
// phone binding.
#pragma once

#include <QImage>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "ai_gate_consent.h"
#include "ai_image_view_model.h"
#include "theme.h"

class QAbstractButton;

namespace kelvane {

class AIEscapeCatcher;
class AIWrappedText;

// The conversation list beside the chat: a column 236 wide.
class AIConversationList : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 236;
  explicit AIConversationList(AIImageViewModel& model, QWidget* parent = nullptr);

 private:
  void follow();
  AIImageViewModel& model_;
  AIWrappedText* lines_ = nullptr;
};

// The chat column: the transcript of the open conversation with the composer below it.
class AIChatColumn : public QWidget {
  Q_OBJECT
 public:
  AIChatColumn(AIImageViewModel& model, ui::ColorScheme scheme, bool reduceMotion, QWidget* parent = nullptr);
  ui::ColorScheme scheme() const { return scheme_; }
  bool reduceMotion() const { return reduceMotion_; }
  double viewportHeight() const { return viewportHeight_; }
  double contentBottom() const { return contentBottom_; }

 private:
  void follow();
  AIImageViewModel& model_;
  ui::ColorScheme scheme_;
  bool reduceMotion_;
  double viewportHeight_ = 0;
  double contentBottom_ = 0;
  AIWrappedText* lines_ = nullptr;
};

// The overlay over both columns while a gate applies.
class AIGateOverlay : public QWidget {
  Q_OBJECT
 public:
  AIGateOverlay(AIGateKind kind, AIImageViewModel& model, QWidget* parent = nullptr);
  AIGateKind kind() const { return kind_; }
  // Sign-in (login gate) or the phone binding (phone gate); none for the other gates.
  QAbstractButton* actionButton() const { return action_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AIGateKind kind_;
  QAbstractButton* action_ = nullptr;
};

// The large view of a turn's delivered images.
class AILightbox : public QWidget {
  Q_OBJECT
 public:
  AILightbox(AIImageViewModel& model, AILightboxState state, QWidget* parent = nullptr);
  const AILightboxState& state() const { return state_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AILightboxState state_;
};

// The sheets of the modal cases.
class AISaveDialog : public QWidget {
  Q_OBJECT
 public:
  AISaveDialog(AIImageViewModel& model, AIImageInfo image, std::optional<QString> sessionId, QWidget* parent = nullptr);
  const AIImageInfo& image() const { return image_; }
  const std::optional<QString>& sessionId() const { return sessionId_; }

 private:
  AIImageInfo image_;
  std::optional<QString> sessionId_;
};

class AIReportSheet : public QWidget {
  Q_OBJECT
 public:
  AIReportSheet(AIImageViewModel& model, QString imageId, QWidget* parent = nullptr);
  const QString& imageId() const { return imageId_; }

 private:
  QString imageId_;
};

class AIPortraitConfirmSheet : public QWidget {
  Q_OBJECT
 public:
  AIPortraitConfirmSheet(AIImageViewModel& model, std::vector<QUuid> refIds, QWidget* parent = nullptr);
  const std::vector<QUuid>& refIds() const { return refIds_; }

 private:
  std::vector<QUuid> refIds_;
};

class AIServiceInfoPanel : public QWidget {
  Q_OBJECT
 public:
  explicit AIServiceInfoPanel(AIImageViewModel& model, QWidget* parent = nullptr);
};

class AIWithdrawCrossBorderDialog : public QWidget {
  Q_OBJECT
 public:
  explicit AIWithdrawCrossBorderDialog(AIImageViewModel& model, QWidget* parent = nullptr);
};

// The confirmation before a vectorisation whose source the service's check questions.
class AIVectorConfirmDialog : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    QString keyPrefix{};
    std::optional<qint64> points{};
    std::optional<QString> thumbURL{};
    QImage thumbnail{};  // null: none
    std::function<void()> onConfirm{};
    std::function<void()> onChooseAnother{};
    std::function<void()> onCancel{};
  };
  explicit AIVectorConfirmDialog(Inputs inputs, QWidget* parent = nullptr);
  const Inputs& inputs() const { return inputs_; }
  AIEscapeCatcher* escapeCatcher() const { return escape_; }

 private:
  Inputs inputs_;
  AIEscapeCatcher* escape_ = nullptr;
};

}  // namespace kelvane
