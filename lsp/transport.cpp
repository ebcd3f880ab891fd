// The transport lands here.
