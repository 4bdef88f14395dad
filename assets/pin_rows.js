// Message trace page script.
