// Posted library messages as Qt events. A TLMMessagePort registers its receiver in the message
// registry (platform/messages.h); a post from any thread becomes a TLMMessageEvent queued with
// QCoreApplication::postEvent and delivered on the receiver's thread by its event loop. Destroying
// the port unregisters it first; events still queued die with the receiver (Qt drops the posted
// events of a deleted object), so no message reaches a destroyed window.
#pragma once

#include <QEvent>

#include "platform/messages.h"

class QObject;

namespace lumora {

class TLMMessageEvent : public QEvent {
public:
  explicit TLMMessageEvent(const TLMMessage& message) : QEvent(EventType()), FMessage(message) {}
  const TLMMessage& Message() const { return FMessage; }
  // The Qt event type of every library message (registered once per process).
  static QEvent::Type EventType();

private:
  TLMMessage FMessage;
};

class TLMMessagePort {
public:
  explicit TLMMessagePort(QObject& receiver);
  TLMMessagePort(const TLMMessagePort&) = delete;
  TLMMessagePort& operator=(const TLMMessagePort&) = delete;
  ~TLMMessagePort();

  TLMMessageHandle Handle() const { return FHandle; }

private:
  TLMMessageHandle FHandle;
};

}  // namespace lumora
