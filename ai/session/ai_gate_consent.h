// What stands between the user and the cloud image service: a gate over the whole page (sign-in,
// phone binding, region, suspension), decided by the configuration's gate record or, without one,
// by the signed-in profile; and the consents (the service notice, cross-border transfer of data,
// references showing people) given through the consent endpoint. Work refused for want of the
// cross-border consent is held by the view model and resumed once it is given. GUI thread only.
// The submissions are guarded by their in-flight flags: a second call while one runs does nothing.
#pragma once

#include <QPointer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "ai_image_view_model.h"

namespace kelvane {

// The configuration's gate record decides when there is one; otherwise login unless a profile
// that is not anonymous is signed in.
std::optional<AIGateKind> gateKind(const AIImageViewModel& model);
bool crossBorderConsentGranted(const AIImageViewModel& model);
// A disclosure with a title or lines, else cross-border consent in effect.
bool hasServiceInfo(const AIImageViewModel& model);

// The consent card: the notice (unless given already), with the cross-border consent when asked,
// then the configuration fetched again, the page refreshed and the held work resumed.
QCoro::Task<> submitConsent(QPointer<AIImageViewModel> model, bool withCrossBorder);
// The cross-border consent alone; true when the service took it. Leaves consentSubmitting alone.
QCoro::Task<bool> submitCrossBorderConsent(QPointer<AIImageViewModel> model);
// The cross-border card: submitCrossBorderConsent under the consentSubmitting guard, then on
// success the same completion as the notice card.
QCoro::Task<> acceptCrossBorderConsent(QPointer<AIImageViewModel> model);
QCoro::Task<> resumeAfterConsent(QPointer<AIImageViewModel> model);
// The service refused work for want of the cross-border consent (the work is held by the caller).
void demandCrossBorderConsent(AIImageViewModel& model);
QCoro::Task<bool> withdrawCrossBorderConsent(QPointer<AIImageViewModel> model);
void confirmPortrait(AIImageViewModel& model, bool remember);
void removePortraitRefs(AIImageViewModel& model, const std::vector<QUuid>& refIds);

// Waits while the gate fetches (a chained fetch included), then forces a fetch and waits for it.
QCoro::Task<> refetchGateAndWait(QPointer<AIImageViewModel> model);

}  // namespace kelvane
