// The command-line parser lands here.
