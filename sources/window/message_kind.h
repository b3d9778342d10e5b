#pragma once
// The kinds of window and input messages, shared by the message readers and
// by input injection (which uses MessageWheel to MessageChar).

enum OMessageKind : int {
  MessageCreate = 0,
  MessagePaint = 1,
  MessageClose = 2,
  MessageDestroy = 3,
  MessageTimer = 4,
  MessageWheel = 5,
  MessageMouseLeave = 6,
  MessageMouseMove = 7,
  MessageDown = 8,
  MessageUp = 9,
  MessageChar = 10,
  MessageUnknown = 11,
};
