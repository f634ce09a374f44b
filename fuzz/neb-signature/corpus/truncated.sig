tarnwick-signature 1
version 7
