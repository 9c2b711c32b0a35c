// The model cache: .vx models with bones and levels of detail, loaded once and shared.
#pragma once

struct Model;

// The cached model of that name, loaded on first use; null when it cannot load.
Model* model_load(const char* name);
