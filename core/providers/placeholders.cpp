// Interim providers for file-based sources whose readers were not part of the
// build yet. Every registered source now defines its own factory in its own
// folder, so none remains here.
