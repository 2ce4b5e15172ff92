// Keeps the protocol library non-empty before its sources exist.
