// What the open tab shares between its modules: the conversation it shows
// and whether an answer is running. One object, owned here, since a bundled
// import is a copy and could not follow a reassigned variable.

export const session = {
  // The shown conversation's id; '' until it is known, or when the server
  // keeps no conversations.
  conversationId: '',
  // Settles once the conversation to show at load has been read (or could
  // not be); a turn sent before waits for it, so it names the right one.
  ready: Promise.resolve(),
  // True from the moment a turn is sent until its answer has ended; `idle`
  // settles then.
  busy: false,
  idle: Promise.resolve(),
};
