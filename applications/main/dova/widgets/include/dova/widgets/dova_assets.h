#pragma once
// Where the application's artwork and sounds lie on the card.

#define DOVA_ASSETS_DIR "/ext/apps_assets/dova"
#define DOVA_IMAGES_DIR DOVA_ASSETS_DIR "/images/"
#define DOVA_ANIMATIONS_DIR DOVA_ASSETS_DIR "/animations/"
#define DOVA_SOUNDS_DIR DOVA_ASSETS_DIR "/sounds/"

#define DOVA_IMAGE(name) DOVA_IMAGES_DIR name
#define DOVA_ANIMATION(name) DOVA_ANIMATIONS_DIR name
#define DOVA_SOUND(name) DOVA_SOUNDS_DIR name
