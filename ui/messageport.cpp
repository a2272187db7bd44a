// Registration of Qt receivers for library messages.
#include "ui/messageport.h"

#include <QCoreApplication>
#include <QObject>

#include <memory>

namespace lumora {

QEvent::Type TLMMessageEvent::EventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

TLMMessagePort::TLMMessagePort(QObject& receiver)
    : FHandle(RegisterMessageTarget([&receiver](const TLMMessage& message) {
        // postEvent is thread-safe and takes ownership of the event.
        QCoreApplication::postEvent(&receiver, std::make_unique<TLMMessageEvent>(message).release());
      })) {}

TLMMessagePort::~TLMMessagePort() { UnregisterMessageTarget(FHandle); }

}  // namespace lumora
